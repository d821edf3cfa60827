/*
 * Puts evidence bits into words, for one row (EvidenceWords) or for a whole table
 * (EvidenceLegend). The meaning of a bit depends on the detector that set it, so there are two
 * tables, and the shared helper Describe reports which bits it could name. The callers use that
 * result to deal with the rest.
 */
#include "cli/EvidenceText.h"

#include <cstdio>

#include "kernel/core/KTypes.h"

namespace {

// A null legend marks a bit that the scan table already explains, so that the legend does not list
// it twice.
struct sBitName {
  u32 bit;
  const char *word;    // in a row
  const char *legend;  // in the legend
};

// What QuickScan and the SuperScan FAT detector record.
constexpr sBitName kScanBits[] = {
    {0x001, "boot", "boot sector where a volume starts"},
    {0x002, "boot-copy", "boot-sector copy (set with 0x001 on FAT12/16, which keep none)"},
    {0x004, "FAT1", "first FAT (or first $MFT record)"},
    {0x020, "label", "volume label (or the root folder)"},
    {0x100, "FAT2", "second FAT agreeing with the first (or $MFTMirr)"},
    {0x8000, "quick-formatted?", "looks quick-formatted (older files beyond a fresh MFT)"},
};

// What the SuperScan NTFS detector records.
constexpr sBitName kNtfsBits[] = {
    {0x0001, "boot", nullptr},
    {0x0002, "boot-copy", nullptr},
    {0x0004, "$MFT", nullptr},
    {0x0008, "$MFTMirr", "$MFTMirr record"},
    {0x0010, "$Volume", "$Volume record"},
    {0x0020, "root", nullptr},
    {0x0040, "$Bitmap", "$Bitmap record"},
    {0x0080, "$Boot", "$Boot record"},
    {0x0100, "mirror:$MFT", nullptr},
    {0x0200, "mirror:$MFTMirr", "the mirror's $MFTMirr record"},
    {0x0400, "mirror:$LogFile", "the mirror's $LogFile record"},
    {0x0800, "mirror:$Volume", "the mirror's $Volume record"},
    {0x8000, "quick-formatted?", nullptr},
};

std::string Hex(u32 bits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%03X", bits);
  return text;
}

// Appends to out, which may already hold text, and returns the bits it named. An entry without
// text for the chosen form is left out of that result.
template <size_t N>
u32 Describe(const sBitName (&names)[N], u32 bits, bool legend, std::string &out) {
  u32 named = 0;
  for (const sBitName &n : names) {
    if (!(bits & n.bit)) continue;
    const char *text = legend ? n.legend : n.word;
    if (!text) continue;
    named |= n.bit;
    if (!out.empty()) out += legend ? ", " : "+";
    out += legend ? Hex(n.bit) + " " + text : std::string(text);
  }
  return named;
}

}  // namespace

std::string EvidenceWords(u32 evidence, u8 detector, u8 fs) {
  std::string out;
  // On FAT16, 0x127 loses its 0x002 here and reads boot+FAT1+label+FAT2.
  u32 bits = evidence;
  // FAT12 and FAT16 keep no boot-sector copy: their copy bit only repeats the primary's.
  if ((fs == fsFAT12 || fs == fsFAT16) && (bits & 0x003) == 0x003) bits &= ~u32(0x002);
  u32 named = 0;
  if (detector == 2) {
    named = Describe(kNtfsBits, bits, false, out);
  } else {
    std::string words;
    named = Describe(kScanBits, bits, false, words);
    // The same bits of an NTFS volume QuickScan found stand for its MFT and mirror.
    if (fs == fsNTFS) {
      for (auto [from, to] : {std::pair<const char *, const char *>{"FAT1", "$MFT"}, {"FAT2", "$MFTMirr"}}) {
        const size_t at = words.find(from);
        if (at != std::string::npos) words.replace(at, 4, to);
      }
    }
    out = words;
  }
  // Bits that the table does not know are kept as one number, so no evidence is lost: 0x011 from
  // the scan table reads boot+0x010.
  if (bits & ~named) out += (out.empty() ? "" : "+") + Hex(bits & ~named);
  return out.empty() ? "-" : out;
}

std::string EvidenceLegend(u32 bitsSeen) {
  std::string out;
  // The scan table goes first and the NTFS table gets only what is left: for 0x00C the first
  // explains 0x004 and the second 0x008.
  const u32 named = Describe(kScanBits, bitsSeen, true, out);
  Describe(kNtfsBits, bitsSeen & ~named, true, out);
  return out.empty() ? std::string() : "evidence: " + out + " (--explain names them per row)";
}
