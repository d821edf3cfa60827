/*
 * Reads both GPT headers of a disk, the one at the given sector and the one in the last sector,
 * then settles which to use. ReadGpt checks the headers first, asks the user when two usable ones
 * disagree, and only then reads the entry arrays. Each copy keeps its own error, header and array
 * in its sGptCopyState, and Entries decodes the array of the copy in use.
 */
#include "kernel/devices/gpt/GptRead.h"

#include "kernel/core/CKNotifier.h"
#include "kernel/core/KNames.h"
#include "kernel/devices/CKDevice.h"

namespace {

void ReportError(const CKDevice &d, u16 error, u64 sector) {
  CKString text = KernelMessage(kMsgErrorReadingSector);
  text.FillS(ErrorText(error));
  text.FillD(sector);
  text.FillS(d.Name());
  CKNotifier::Get().Message(mkReadReport, text);
}

// Splits the read into runs of at most kMaxRun sectors. The first error ends it, leaving the
// unread part of out zero-filled.
u16 ReadSpan(CKDevice &d, u64 first, u64 count, std::vector<u8> &out) {
  const u32 bps = d.BytesPerSector();
  out.assign(size_t(count) * bps, 0);
  for (u64 done = 0; done < count;) {
    const u32 n = u32(std::min<u64>(count - done, CKDevice::kMaxRun));
    const u16 error = d.ReadSectors(first + done, n, out.data() + done * bps);
    if (error) return error;
    done += n;
  }
  return 0;
}

// The header sector and its structure.
void ReadHeader(CKDevice &d, u64 sector, sGptCopyState &state) {
  state.sector = sector;
  std::vector<u8> bytes;
  state.error = ReadSpan(d, sector, 1, bytes);
  if (state.error) return;
  state.header = sGptHeader::Load(ByteView(bytes.data(), bytes.size()));
  state.error = CheckGptHeader(state.header);
}

// The array of a sound header; its error replaces the state's.
void ReadArray(CKDevice &d, sGptCopyState &state) {
  const sGptHeader &h = state.header;
  const u64 sectors = h.ArraySectors(d.BytesPerSector());
  const u64 total = d.TotalSectors();
  // The start is tested first so that the subtraction cannot wrap, and subtracting avoids overflow
  // in start + sectors. On a disk of 100 sectors, an array of 32 at 90 fails because only 10 are
  // left.
  if (sectors == 0 || h.entryArrayLba >= total || sectors > total - h.entryArrayLba) {
    state.error = kErrInvalidData;
    return;
  }
  std::vector<u8> run;
  state.error = ReadSpan(d, h.entryArrayLba, sectors, run);
  if (state.error) return;
  // Drops the padding of the last sector: 4 entries on 4096-byte sectors read 4096 bytes and keep
  // 512.
  run.resize(size_t(h.entryCount) * gptrec::kEntryBytes);
  state.error = CheckGptArray(h, ByteView(run.data(), run.size()));
  // The array is stored only after its CRC matches; on failure it stays empty.
  if (state.error == 0) state.array = std::move(run);
}

}  // namespace

// Empty entries are kept, so an index in the result is the entry's position in the array.
std::vector<sGptEntry> sGptRead::Entries() const {
  std::vector<sGptEntry> entries;
  const std::vector<u8> &a = InUse().array;
  for (size_t off = 0; off + gptrec::kEntryBytes <= a.size(); off += gptrec::kEntryBytes)
    entries.push_back(sGptEntry::Load(ByteView(a.data() + off, gptrec::kEntryBytes)));
  return entries;
}

// The two sector addresses are compared crosswise, since each header names the other as its
// alternate. entryArrayLba and headerCrc are left out because they differ between sound copies.
bool GptHeadersAgree(const sGptHeader &p, const sGptHeader &c) {
  return p.revision == c.revision && p.myLba == c.alternateLba && p.alternateLba == c.myLba &&
         p.firstUsable == c.firstUsable && p.lastUsable == c.lastUsable && p.diskGuid == c.diskGuid &&
         p.entryCount == c.entryCount && p.entryArrayCrc == c.entryArrayCrc;
}

u16 CheckGptArray(const sGptHeader &header, ByteView array) {
  // Checking the header again bounds entryCount before it sets how many bytes are summed.
  if (const u16 e = CheckGptHeader(header)) return e;
  const size_t bytes = size_t(header.entryCount) * gptrec::kEntryBytes;
  if (array.size() < bytes) return kErrInvalidData;
  return Crc32(array.data(), bytes) == header.entryArrayCrc ? 0 : kErrCrc;
}

bool ReadGpt(CKDevice &d, u64 h, sGptRead &out, bool quiet) {
  // Resets the result first, so an early false leaves no data from a former read.
  out = sGptRead();
  const u64 total = d.TotalSectors();
  if (total < 3 || h >= total) return false;
  const u64 last = total - 1;
  ReadHeader(d, h, out.primary);
  ReadHeader(d, last, out.copy);
  if (!quiet && out.primary.error) ReportError(d, out.primary.error, h);
  if (!quiet && out.copy.error) ReportError(d, out.copy.error, last);

  if (out.primary.Usable() && out.copy.Usable() && !GptHeadersAgree(out.primary.header, out.copy.header)) {
    out.disagreed = true;
    CKString question = KernelMessage(kMsgGptHeadersDiffer);
    question.FillS(d.Name());
    // Copied before the question is added, so the later notice repeats the finding and then states
    // the choice.
    CKString told = question;
    question.Append(KernelMessage(kMsgAskUsePrimaryGptHeader));
    // In quiet mode the primary is taken without asking; otherwise any answer but yes selects the
    // copy.
    out.primaryInUse = quiet || CKNotifier::Get().Ask(mkReadReport, question, kAnswerYes | kAnswerNo) == kAnswerYes;
    told.Append(KernelMessage(out.primaryInUse ? kMsgPrimaryGptHeaderUsed : kMsgGptHeaderCopyUsed));
    if (!quiet) CKNotifier::Get().Message(mkChoiceTaken, told);
  }
  if (!out.primary.Usable() && !out.copy.Usable()) return false;

  for (sGptCopyState *state : {&out.primary, &out.copy}) {
    if (!state->Usable()) continue;
    // A bad array can make a copy with a sound header unusable, so usability is tested again
    // afterwards.
    ReadArray(d, *state);
    if (!quiet && !state->Usable()) ReportError(d, state->error, state->header.entryArrayLba);
  }
  // After a disagreement only the chosen copy counts (the other stays readable for a
  // repair); otherwise the primary first, then its copy.
  if (out.disagreed) return out.InUse().Usable();
  out.primaryInUse = out.primary.Usable();
  return out.primary.Usable() || out.copy.Usable();
}
