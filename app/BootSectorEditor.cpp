/*
 * Holds the logic of the boot-sector dialog: it turns sectors into rows of text, marks doubtful
 * values and writes edited rows back into a sector. Open analyses the three sectors of state_ and
 * fills texts, marks and the preset action; Load changes a sector and calls Open again.
 * PressRecover takes the column that the chosen action names, stores its texts through
 * StoreBootFields and only then hands the action over. All columns are read in the layout of the
 * template's file system, so one row means the same thing in each of them.
 */
#include "app/BootSectorEditor.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "app/Seams.h"
#include "kernel/core/BootSectorLayout.h"
#include "kernel/core/ByteReader.h"
#include "kernel/core/CKFile.h"

namespace {

constexpr size_t kBootBytes = 512;
constexpr const char16_t *kCaption = u"Tarnwell";

bool IsFatCode(u8 fs) { return fs == fsFAT12 || fs == fsFAT16 || fs == fsFAT32; }
bool PowerOfTwoIn(u64 v, u64 low, u64 high) { return v >= low && v <= high && (v & (v - 1)) == 0; }

// A sector as 512 bytes (zero where the buffer is shorter).
std::array<u8, kBootBytes> Bytes(const tBYTES &sector) {
  // Starting from zeros lets the field readers work on a short or empty sector without checking
  // its length again.
  std::array<u8, kBootBytes> out{};
  for (u32 i = 0; i < kBootBytes && i < sector.Count(); ++i) out[i] = sector.Get(i);
  return out;
}

void PutBytes(tBYTES &sector, const std::array<u8, kBootBytes> &bytes) {
  sector.SetCount(kBootBytes);
  for (u32 i = 0; i < kBootBytes; ++i) sector.Set(i, bytes[i]);
}

Text AnsiText(const u8 *p, size_t n) {
  Text t;
  // Zero bytes are shown as spaces, so a name padded with zeros is stored back padded with spaces.
  for (size_t i = 0; i < n; ++i) t += p[i] ? AnsiToUnicode(p[i]) : u' ';
  return t;
}

// Sizes kept as a signed byte: negative n is 2^-n bytes, positive n is n clusters.
u64 SizeFromByte(u8 raw, u8 sectorsPerCluster) {
  const int8_t n = int8_t(raw);
  // 0xF6 is -10 and gives 1024 bytes, while 1 at 8 sectors per cluster gives 4096. SizeToByte is
  // the way back.
  if (n < 0) return -n < 63 ? u64(1) << -n : 0;
  return u64(n) * sectorsPerCluster * 512;
}

std::optional<u8> SizeToByte(u64 bytes, u8 sectorsPerCluster) {
  const u64 cluster = u64(sectorsPerCluster) * 512;
  // Whole clusters are tried first: 4096 bytes at 8 sectors per cluster become 1, and 12288 become
  // 3. A cluster size of zero skips this step and leaves only the power-of-two form.
  if (cluster && bytes >= cluster && bytes % cluster == 0 && bytes / cluster <= 127) return u8(bytes / cluster);
  // What is not a whole number of clusters can only be kept as a power of two, so 3000 has no
  // encoding here.
  if (bytes == 0 || (bytes & (bytes - 1)) != 0) return std::nullopt;
  int power = 0;
  while ((u64(1) << power) < bytes) ++power;
  if (power > 128) return std::nullopt;
  // 1024 bytes give the power 10, stored as -10, which is the byte 0xF6.
  return u8(int8_t(-power));
}

// The values of one sector laid out as the template's file system.
struct sFieldValues {
  std::array<u8, kBootBytes> b{};
  u8 fs = 0xFF;
  bool fat() const { return IsFatCode(fs); }
  bool fat32() const { return fs == fsFAT32; }
  ByteView view() const { return ByteView(b.data(), b.size()); }
  u16 bps() const { return view().U16Or(bpb::kBytesPerSector); }
  u8 spc() const { return view().U8Or(bpb::kSectorsPerCluster); }
  u64 total() const {
    if (!fat()) return view().U64Or(ntfsbs::kTotalSectors);
    // The 32-bit count is used only when the 16-bit one is zero; StoreBootFields keeps to the same
    // rule when it writes.
    return view().U16Or(bpb::kTotalSectors16) ? view().U16Or(bpb::kTotalSectors16)
                                               : view().U32Or(bpb::kTotalSectors32);
  }
  u64 fourth() const { return fat() ? view().U16Or(bpb::kReservedSectors) : view().U64Or(ntfsbs::kMftCluster); }
  u64 fifth() const { return fat() ? view().U8Or(bpb::kFatCount) : view().U64Or(ntfsbs::kMftMirrorCluster); }
  u64 sixth() const {
    if (fat()) return fat32() ? view().U32Or(fat32bs::kSectorsPerFat) : view().U16Or(bpb::kSectorsPerFat16);
    return SizeFromByte(b[ntfsbs::kRecordSize], spc());
  }
  u64 index() const { return SizeFromByte(b[ntfsbs::kIndexSize], spc()); }
  size_t fsTextAt() const { return (fat32() ? fatext::kAtFat32 : fatext::kAtFat16) + fatext::kTypeText; }
  std::string fsText() const {
    return std::string(reinterpret_cast<const char *>(b.data() + fsTextAt()), fatext::kTypeTextBytes);
  }
  std::string oem() const { return std::string(reinterpret_cast<const char *>(b.data() + bpb::kOemName), 8); }
};

sFieldValues ValuesOf(const tBYTES &sector, u8 fs) {
  sFieldValues v;
  v.b = Bytes(sector);
  v.fs = fs;
  return v;
}

// The largest FAT the validity test allows for the reference size.
u64 MaxFatSectors(u8 fs, u64 reference, u8 spc, u16 bps) {
  // Zero sizes would divide by zero; the limit 0 then marks every FAT size as wrong.
  if (!spc || !bps) return 0;
  // Must stay in step with the limit in IsValidBootSector, or the marks and the verdict would
  // differ. For FAT16 with a reference of 65536 sectors at 4 per cluster, 16386 entries take 32772
  // bytes, which round up to 65 sectors.
  const u64 entries = reference / spc + 2;
  const u64 bytes = fs == fsFAT32 ? entries * 4 : (fs == fsFAT16 ? entries * 2 : (entries * 3 + 1) / 2);
  return (bytes + bps - 1) / bps;
}

// Accepts digits with spaces around them. Empty text, a sign, a space between digits or a value
// above max gives no number, so the caller can tell a bad entry from a typed 0.
std::optional<u64> ReadDecimal(const Text &text, u64 max) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == u' ') ++i;
  while (n > i && text[n - 1] == u' ') --n;
  if (i == n) return std::nullopt;
  u64 v = 0;
  for (; i < n; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    const u64 digit = u64(text[i] - u'0');
    // Tests before multiplying, so v cannot overflow even when max is the largest 64-bit value.
    // With max 255 and v 25, the digit 5 passes (250 / 10 = 25) and the digit 6 fails (249 / 10 =
    // 24).
    if (v > (max - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// "55 AA": two hexadecimal bytes, the low one first.
std::optional<u16> ReadSignature(const Text &text) {
  u32 bytes[2] = {0, 0};
  int which = 0, digits = 0;
  for (char16_t c : text) {
    if (c == u' ') {
      // A space closes a byte only when digits came before it, so leading and repeated spaces do
      // no harm. A space after the second byte would open a third and is refused.
      if (digits) {
        if (++which > 1) return std::nullopt;
        digits = 0;
      }
      continue;
    }
    int d = c >= u'0' && c <= u'9' ? c - u'0' : (c >= u'a' && c <= u'f' ? c - u'a' + 10 : (c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1));
    if (d < 0 || ++digits > 2) return std::nullopt;
    bytes[which] = bytes[which] * 16 + u32(d);
  }
  // Exactly two bytes must have been read, each with at least one digit; single digits are needed
  // because HexByte writes small values without a leading zero.
  if (which != 1 || digits == 0) return std::nullopt;
  // "55 AA" becomes 0xAA55, the value the 16-bit reader gives for those bytes on the disk.
  return u16(bytes[0] | (bytes[1] << 8));
}

void PutAnsi(std::array<u8, kBootBytes> &b, size_t at, const Text &text) {
  // Fills exactly 8 bytes: shorter text is padded with spaces and longer text is cut.
  for (size_t i = 0; i < 8; ++i) b[at + i] = i < text.size() ? UnicodeToAnsi(text[i]) : u8(' ');
}

Text HexByte(u8 v) {
  const char16_t digits[] = u"0123456789ABCDEF";
  Text t;
  if (v >= 16) t += digits[v >> 4];
  t += digits[v & 15];
  return t;
}

}  // namespace

// Open puts this in place of the preset from AnalyseBootSectors. "Do not fix" here asks for two
// valid sectors that both have the template's geometry, and a template of unknown file system
// presets no action.
eBootAction PresetBootAction(const sBootSectorDialog &s) {
  if (s.templateFields.fileSystem == 0xFF) return baNone;
  const bool pbs = s.primaryValid, cbs = s.copyValid;
  if (pbs && cbs && s.primaryMatches && s.copyMatches) return baDoNotFix;
  if (!pbs && !cbs) return baUseTemplate;
  if (!pbs) return baUseCopy;
  if (!s.primaryMatches && cbs && s.copyMatches) return baUseCopy;
  // The primary is valid here, and either it matches the template or the copy offers nothing
  // better, being invalid or not matching either.
  return baUsePrimary;
}

// The rows must keep the order of BootFieldTexts, because PressRecover names a bad value by using
// one row number for both arrays.
std::array<Text, kBootFieldCount> BootFieldLabels(u8 fs) {
  const bool fat = IsFatCode(fs);
  return {u"Header Signature:",
          u"Bytes per Sector:",
          u"Sectors per Cluster:",
          u"Total Sectors:",
          u"Hidden Sectors:",
          fat ? u"Reserved Sectors:" : u"Cluster $MFT:",
          fat ? u"Number of FAT:" : u"Cluster $MFTMirr:",
          fat ? u"Sectors per FAT:" : u"MFT Record Size:",
          fat ? u"File System:" : u"Index Block Size:",
          u"Signature (55 AA):"};
}

// StoreBootFields reads these texts back, so each form used here must be one that ReadDecimal,
// ReadSignature or PutAnsi accepts.
std::array<Text, kBootFieldCount> BootFieldTexts(const tBYTES &sector, u8 fs) {
  const sFieldValues v = ValuesOf(sector, fs);
  return {AnsiText(v.b.data() + bpb::kOemName, 8),
          DecU(v.bps()),
          DecU(v.spc()),
          DecU(v.total()),
          DecU(v.view().U32Or(bpb::kHiddenSectors)),
          DecU(v.fourth()),
          DecU(v.fifth()),
          DecU(v.sixth()),
          v.fat() ? AnsiText(v.b.data() + v.fsTextAt(), fatext::kTypeTextBytes) : DecU(v.index()),
          HexByte(v.b[bpb::kBootSignature]) + u" " + HexByte(v.b[bpb::kBootSignature + 1])};
}

// Applies the limits of IsValidBootSector row by row, so that the user sees which value is at
// fault. The two text rows are checked here as well, although the FAT verdict does not depend on
// them.
std::array<bool, kBootFieldCount> BootFieldMarks(const tBYTES &sector, u8 fs, u64 reference) {
  const sFieldValues v = ValuesOf(sector, fs);
  std::array<bool, kBootFieldCount> m{};
  const u16 bps = v.bps();
  const u8 spc = v.spc();
  m[bfSignature] = v.view().U16Or(bpb::kBootSignature) != 0xAA55;
  m[bfBytesPerSector] = v.fat() ? !(bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) : bps != 512;
  m[bfSectorsPerCluster] = !PowerOfTwoIn(spc, 1, 128);
  const u64 total = v.total();
  if (!v.fat()) {
    // With zero sectors per cluster the count is 0, so both MFT rows are marked along with the
    // cluster size instead of dividing by zero.
    const u64 clusters = spc ? total / spc : 0;
    m[bfOemName] = v.oem() != "NTFS    ";
    m[bfTotalSectors] = total < 2049 || total > reference;
    m[bfMftOrReserved] = v.fourth() == 0 || v.fourth() >= clusters;
    m[bfMirrorOrFatCount] = v.fifth() == 0 || v.fifth() >= clusters;
    const u64 record = v.sixth();
    m[bfRecordOrFatSize] = !(record == 1024 || record == 2048 || record == 4096);
    m[bfIndexOrFsText] = !PowerOfTwoIn(v.index(), 2048, 65536);
  } else {
    // A hint rather than a test of validity: any header that contains DOS passes, as does any
    // file-system text that contains FAT.
    m[bfOemName] = v.oem().find("DOS") == std::string::npos;
    m[bfTotalSectors] = total > reference;
    m[bfMftOrReserved] = v.fourth() > 63;
    m[bfMirrorOrFatCount] = v.fifth() != 1 && v.fifth() != 2;
    m[bfRecordOrFatSize] = v.sixth() == 0 || v.sixth() > MaxFatSectors(fs, reference, spc, bps);
    m[bfIndexOrFsText] = v.fsText().find("FAT") == std::string::npos;
  }
  return m;
}

bool StoreBootFields(tBYTES &sector, u8 fs, const std::array<Text, kBootFieldCount> &t, int &badRow) {
  // Works on a copy of the bytes, which starts from the sector's present content. Whatever has no
  // row, such as the boot code, is kept, and a refused entry leaves the sector untouched.
  sFieldValues v = ValuesOf(sector, fs);
  std::array<u8, kBootBytes> &b = v.b;
  auto number = [&](int row, u64 max) {
    std::optional<u64> n = ReadDecimal(t[row], max);
    // Only the first failure is recorded. The remaining rows are still processed, with 0 in place
    // of the bad value, but the result is then dropped.
    if (!n && badRow < 0) badRow = row;
    return n.value_or(0);
  };
  auto put = [&](size_t at, u64 value, int bytes) {
    // Writes the low byte first, the order in which boot sectors keep their numbers.
    for (int i = 0; i < bytes; ++i) b[at + i] = u8(value >> (8 * i));
  };
  badRow = -1;
  PutAnsi(b, bpb::kOemName, t[bfOemName]);
  put(bpb::kBytesPerSector, number(bfBytesPerSector, 0xFFFF), 2);
  // Read before the record and index sizes, because SizeToByte needs it to express them in
  // clusters.
  const u8 spc = u8(number(bfSectorsPerCluster, 0xFF));
  put(bpb::kSectorsPerCluster, spc, 1);
  put(bpb::kHiddenSectors, number(bfHiddenSectors, 0xFFFFFFFF), 4);
  if (!v.fat()) {
    put(ntfsbs::kTotalSectors, number(bfTotalSectors, ~u64(0)), 8);
    put(ntfsbs::kMftCluster, number(bfMftOrReserved, ~u64(0)), 8);
    put(ntfsbs::kMftMirrorCluster, number(bfMirrorOrFatCount, ~u64(0)), 8);
    for (auto [row, at] : {std::pair{int(bfRecordOrFatSize), ntfsbs::kRecordSize},
                           std::pair{int(bfIndexOrFsText), ntfsbs::kIndexSize}}) {
      const u64 bytes = number(row, ~u64(0));
      // A size that reads as a number can still lack an encoding, so this is a second way for the
      // row to fail.
      std::optional<u8> raw = SizeToByte(bytes, spc);
      if (!raw && badRow < 0) badRow = row;
      b[at] = raw.value_or(b[at]);
    }
  } else {
    const u64 total = number(bfTotalSectors, 0xFFFFFFFF);
    // The 16-bit field keeps the count when it held it and the count still fits there.
    if (ByteView(b.data(), b.size()).U16Or(bpb::kTotalSectors16) != 0 && total <= 0xFFFF && total != 0) {
      put(bpb::kTotalSectors16, total, 2);
    } else {
      // The 16-bit field must become zero, or readers would take it and never look at the 32-bit
      // count.
      put(bpb::kTotalSectors16, 0, 2);
      put(bpb::kTotalSectors32, total, 4);
    }
    put(bpb::kReservedSectors, number(bfMftOrReserved, 0xFFFF), 2);
    put(bpb::kFatCount, number(bfMirrorOrFatCount, 0xFF), 1);
    if (v.fat32()) put(fat32bs::kSectorsPerFat, number(bfRecordOrFatSize, 0xFFFFFFFF), 4);
    else put(bpb::kSectorsPerFat16, number(bfRecordOrFatSize, 0xFFFF), 2);
    PutAnsi(b, v.fsTextAt(), t[bfIndexOrFsText]);
  }
  std::optional<u16> signature = ReadSignature(t[bfSignature]);
  if (!signature && badRow < 0) badRow = bfSignature;
  put(bpb::kBootSignature, signature.value_or(0), 2);
  if (badRow >= 0) return false;
  // Reached only when every row was accepted, so the sector changes as a whole or not at all.
  PutBytes(sector, b);
  return true;
}

CBootSectorEditor::CBootSectorEditor(sBootSectorDialog &state, Prompter &prompter, FileChooser &chooser)
    : state_(state), prompter_(prompter), chooser_(chooser) {}

bool CBootSectorEditor::IsFat() const { return IsFatCode(state_.templateFields.fileSystem); }

// With no separate copy there is nothing to duplicate into, so the same action means writing the
// primary as edited.
Text CBootSectorEditor::PrimaryActionCaption() const {
  return HasCopy() ? u"Duplicate the Primary Boot Sector (PBS) into a Copy of Boot Sector (CBS)"
                   : u"Use the manually updated Primary Boot Sector (PBS)";
}

// Has to run before the texts are used and again after a sector was replaced. It rebuilds all
// three columns from the sectors, so typed text that has not been stored is replaced.
void CBootSectorEditor::Open() {
  // Without a copy of its own the volume's primary stands in for it.
  const tBYTES copy = state_.hasCopy || state_.copy.Count() ? state_.copy : tBYTES();
  state_ = AnalyseBootSectors(state_.primary, copy, state_.proposed);
  state_.preset = PresetBootAction(state_);
  state_.action = state_.preset;
  action = state_.preset;
  const u8 fs = state_.templateFields.fileSystem;
  const u64 reference = state_.templateFields.totalSectors;
  labels_ = BootFieldLabels(fs);
  const tBYTES *sectors[kBootColumnCount] = {&state_.primary, &state_.copy, &state_.proposed};
  for (int c = 0; c < kBootColumnCount; ++c) {
    texts[c] = BootFieldTexts(*sectors[c], fs);
    // The template gets no marks, since it supplies the file system and the size that the others
    // are measured by.
    marks_[c] = c == bcTemplate ? std::array<bool, kBootFieldCount>{} : BootFieldMarks(*sectors[c], fs, reference);
    marks_[c][bfHiddenSectors] = false;
  }
}

tBYTES &CBootSectorEditor::SectorOf(eBootColumn column) {
  return column == bcPrimary ? state_.primary : (column == bcCopy ? state_.copy : state_.proposed);
}

void CBootSectorEditor::Tell(const Text &text, int icon) {
  sMessageBox box{text, kCaption, eButtons::ok, eIcon(icon), true};
  prompter_.MessageBox(box);
}

void CBootSectorEditor::Save(eBootColumn column) {
  // The template has no file of its own here: saving and loading are for the primary and the copy
  // only.
  if (column == bcTemplate) return;
  const Text which = column == bcPrimary ? u"PBS" : u"CBS";
  sFileDialog dialog;
  dialog.title = u"Save Boot Sector in Raw format";
  dialog.initialName = Format(u"%s.%s", {which, u"RAW"});
  dialog.filterDescription = Format(u"Raw Boot Sector (*.%s)", {u"RAW"});
  dialog.filterPattern = Format(u"*.%s", {u"RAW"});
  dialog.askOverwrite = true;
  const std::string file = chooser_.SaveFile(dialog);
  if (file.empty()) return;
  // Takes the bytes of the sector and not the texts on screen, which reach the sector only through
  // PressRecover.
  const std::array<u8, kBootBytes> bytes = Bytes(SectorOf(column));
  CKFile out;
  bool written = out.CreateReplacing(CKString::FromUtf8(file)) == kErrSuccess;
  if (written && out.Write(bytes.data(), u32(bytes.size())) != kErrSuccess) {
    // After a failed write the file is given up and Close is not called, so a partial file is not
    // reported as saved.
    out.Discard();
    written = false;
  }
  // Success is reported only once Close has succeeded too, as an error may show up as late as
  // that.
  if (written) written = out.Close() == kErrSuccess;
  if (!written) {
    Tell(u"Unable to create file " + T(file), int(eIcon::error));
    return;
  }
  Tell((column == bcPrimary ? Text(u"Primary Boot Sector has been successfully written in raw format\nto file ")
                            : Text(u"Copy of Boot Sector has been successfully written in raw format\nto file ")) +
           T(file),
       int(eIcon::information));
}

void CBootSectorEditor::Load(eBootColumn column) {
  if (column == bcTemplate) return;
  sFileDialog dialog;
  dialog.title = u"Load Boot Sector in Raw format";
  dialog.filterDescription = Format(u"Raw Boot Sector (*.%s)", {u"RAW"});
  dialog.filterPattern = Format(u"*.%s", {u"RAW"});
  const std::string file = chooser_.OpenFile(dialog);
  if (file.empty()) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    Tell(u"Unable to read file: " + T(file), int(eIcon::error));
    return;
  }
  std::array<u8, kBootBytes> bytes{};
  in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
  // Only the first 512 bytes are read, so a longer file is accepted and its rest ignored.
  if (in.gcount() != std::streamsize(kBootBytes)) {
    // A short file is no boot sector: the dialog keeps what it shows.
    Tell(u"Unable to read file: " + T(file) + u"\n\nA raw boot sector file holds at least 512 bytes.",
         int(eIcon::error));
    return;
  }
  PutBytes(SectorOf(column), bytes);
  // On volumes without a copy of their own the copy column repeats the primary, and this keeps the
  // two alike before Open analyses them again.
  if (!state_.hasCopy) state_.copy = state_.primary;
  Tell((column == bcPrimary ? Text(u"Primary Boot Sector has been successfully loaded \nfrom file ")
                            : Text(u"Copy of Boot Sector has been successfully loaded \nfrom file ")) +
           T(file),
       int(eIcon::information));
  Open();
}

// Returns true when the dialog may close. On false it has told the user why, and state_.action is
// unchanged.
bool CBootSectorEditor::PressRecover() {
  // Using the copy makes no sense on a volume that has none, so it is treated like having chosen
  // nothing.
  if (action == baNone || (action == baUseCopy && !HasCopy())) {
    sMessageBox box{u"Please choose an Action to execute!", kCaption, eButtons::ok, eIcon::question, true};
    prompter_.MessageBox(box);
    return false;
  }
  // "Do not fix" writes no sector, so its texts are not checked and a bad entry cannot block it.
  if (action != baDoNotFix) {
    const eBootColumn column = action == baUsePrimary ? bcPrimary : (action == baUseCopy ? bcCopy : bcTemplate);
    int badRow = -1;
    tBYTES &sector = SectorOf(column);
    // Only the column that is going to be written is stored; entries in the other two are neither
    // checked nor kept. A false result has always set badRow, so it is a usable index below.
    if (!StoreBootFields(sector, state_.templateFields.fileSystem, texts[column], badRow)) {
      sMessageBox box{Format(u"The value of %s %s does not fit the boot sector.",
                             {labels_[size_t(badRow)], texts[column][size_t(badRow)]}),
                      kCaption, eButtons::ok, eIcon::warning, true};
      prompter_.MessageBox(box);
      return false;
    }
    if (!state_.hasCopy && column == bcPrimary) state_.copy = sector;
  }
  // Set last, so the action is handed over only when its sector holds the edited values.
  state_.action = action;
  return true;
}
