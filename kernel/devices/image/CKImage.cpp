#include "kernel/devices/image/CKImage.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "kernel/core/CKTextDoc.h"
#include "kernel/core/KMessageTable.h"
#include "kernel/core/KNames.h"
#include "kernel/core/KernelFiles.h"
#include "kernel/devices/image/CKDeviceImage.h"

namespace {

constexpr char16_t kParams[] = u"PARAMS";
constexpr char16_t kFiles[] = u"FILES";
constexpr char16_t kCheck[] = u"CHECK";
// More chunks than any image needs; a chunk list is never walked past this.
constexpr u32 kMaxChunks = 100000;

// "An optional sign, then digits"; a missing value or any other character reads as
// 0, and so does a negative or overflowing value (no field of an image is negative).
u64 ParseDecimal(const CKString &text) {
  u16 i = 0;
  bool negative = false;
  if (text[0] == u'+' || text[0] == u'-') {
    negative = text[0] == u'-';
    i = 1;
  }
  if (i >= text.Length()) return 0;
  u64 value = 0;
  for (; i < text.Length(); ++i) {
    char16_t c = text[i];
    if (c < u'0' || c > u'9') return 0;
    u64 d = u64(c - u'0');
    if (value > (UINT64_MAX - d) / 10) return 0;
    value = value * 10 + d;
  }
  return negative ? 0 : value;
}

CKString Param(const CKTextDoc &doc, const char16_t *key) {
  return doc.GetValue(kParams, key, CKTextDoc::kDefaultPattern);
}

// The operating-system file behind a host path, resolved through links; empty when the
// path names no regular file.
std::string RegularFile(const CKString &path) {
  std::string os;
  if (ResolvePath(path, os) != PathKind::OperatingSystem) return {};
  char *real = ::realpath(os.c_str(), nullptr);
  if (!real) return {};
  std::string out(real);
  std::free(real);
  struct stat st {};
  if (::stat(out.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return out;
}

std::string RealFolder(const CKString &folder) {
  std::string os;
  CKString f = folder.IsEmpty() ? CKString(u".") : folder;
  if (ResolvePath(f, os) != PathKind::OperatingSystem) return {};
  char *real = ::realpath(os.c_str(), nullptr);
  if (!real) return {};
  std::string out(real);
  std::free(real);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

}  // namespace

CKImage::CKImage() = default;

CKImage::~CKImage() { Reset(); }

void CKImage::Reset() {
  device_.reset();
  name_ = bios_ = path_ = description_ = imageType_ = folder_ = CKString();
  realFolder_.clear();
  header_ = sPackedImageHeader();
  fileSystem_ = 0;
  time_ = sDateTime();
  firstSector_ = 0;
  chunk_.Close();
  openChunk_ = currentChunk_ = -1;
  block_.clear();
  block_.shrink_to_fit();
  stored_.clear();
  stored_.shrink_to_fit();
  cachedBlock_ = kNoBlock;
  validSectors_ = 0;
  chunkNames_.clear();
  chunkFromDescription_.clear();
  chunkSizes_.clear();
  chunkEnds_.clear();
  indexPages_.clear();
  opened_ = false;
}

u32 CKImage::Open(const CKString &name) {
  Reset();
  CKTextDoc doc;
  if (name[0] == u'.') {
    doc.LoadText(CKString(name.View().substr(1)));
  } else {
    if (doc.Load(name) != 0) return 2;
    path_ = name;
  }
  if (doc.Text().IsEmpty() || !ReadDescription(doc)) {
    Reset();
    return 2;
  }
  folder_ = name[0] == u'.' ? CKString() : PathFolder(name);
  if (!BuildChunkList(doc) || !OpenFirstChunk()) {
    Reset();
    return 2;
  }
  opened_ = true;
  return 0;
}

bool CKImage::ReadDescription(const CKTextDoc &doc) {
  name_ = Param(doc, u"NAME");
  bios_ = Param(doc, u"BIOS");
  description_ = Param(doc, u"DESCRIPTION");
  imageType_ = Param(doc, u"IMAGE_TYPE");
  firstSector_ = ParseDecimal(Param(doc, u"FIRST_SECTOR"));
  fileSystem_ = u8(ParseDecimal(Param(doc, u"FILE_SYSTEM")) & 0xFF);
  u64 bytesPerSector = ParseDecimal(Param(doc, u"BYTES_PER_SECTOR"));
  u64 sectorsPerBlock = ParseDecimal(Param(doc, u"SECTORS_PER_TRACK"));
  u64 total = ParseDecimal(Param(doc, u"NUMBER_OF_SECTORS"));
  if (bytesPerSector == 0) bytesPerSector = 512;
  if (sectorsPerBlock == 0) sectorsPerBlock = 1;
  // A sector must fit the block cache, and the stream offset of every sector must fit
  // 64 bits: a description that says otherwise describes no image.
  if (bytesPerSector < 128 || bytesPerSector > 32768 || (bytesPerSector & (bytesPerSector - 1))) return false;
  if (total > UINT64_MAX / bytesPerSector) return false;
  if (sectorsPerBlock * bytesPerSector >= kImageBlockBytes) sectorsPerBlock = 1;
  header_.bytesPerSector = u16(bytesPerSector);
  header_.sectorsPerBlock = u16(sectorsPerBlock);
  header_.totalSectors = total;
  CKTextDoc::Range check = doc.FindSection(kCheck);
  if (check.found) {
    CKString body(doc.Text().View().substr(check.begin, check.end - check.begin));
    body.Trim();
    header_.checkValue = ParseImageCheck(body);
  }
  return true;
}

namespace {

// The number n of a key "FILEn" (n in canonical decimal, as the writer spells it);
// false for any other key.
bool FileKeyNumber(std::u16string_view key, u32 &n) {
  if (key.size() < 5 || key.size() > 10) return false;
  for (size_t i = 0; i < 4; ++i)
    if (char16_t(key[i] & ~0x20) != u"FILE"[i]) return false;
  if (key[4] == u'0' && key.size() > 5) return false;
  u64 value = 0;
  for (size_t i = 4; i < key.size(); ++i) {
    if (key[i] < u'0' || key[i] > u'9') return false;
    value = value * 10 + u64(key[i] - u'0');
  }
  if (value > kMaxChunks) return false;
  n = u32(value);
  return true;
}

}  // namespace

bool CKImage::BuildChunkList(const CKTextDoc &doc) {
  // One pass over the section: looking each FILEn up on its own would read the section
  // again for every chunk.
  std::vector<CKTextDoc::Range> entries;
  for (const CKTextDoc::KeyLine &line : doc.KeyLines(doc.FindSection(kFiles))) {
    u32 n = 0;
    if (!FileKeyNumber(doc.Text().View().substr(line.key.begin, line.key.end - line.key.begin), n)) continue;
    if (n >= entries.size()) entries.resize(n + 1u);
    if (!entries[n].found) entries[n] = line.value;  // the first line of a key counts
  }
  auto entry = [&](u32 n) {
    return n < entries.size() ? doc.ValueText(entries[n], CKTextDoc::kDefaultPattern) : CKString();
  };
  const bool fromZero = !entry(0).IsEmpty();
  u64 number = ParseDecimal(doc.GetValue(kFiles, u"NUMBER_OF_FILES", CKTextDoc::kDefaultPattern));
  const bool unlimited = number == 0;
  if (number > kMaxChunks) number = kMaxChunks;
  for (u32 i = 0; i < kMaxChunks && (unlimited || i < number); ++i) {
    CKString value = entry(fromZero ? i : i + 1);
    if (value.IsEmpty() && unlimited) break;
    AddChunk(value.IsEmpty() ? CKString() : ResolveChunkName(value), true);
  }
  return !chunkNames_.empty() && !chunkNames_[0].IsEmpty();
}

void CKImage::AddChunk(const CKString &name, bool fromDescription) {
  chunkNames_.push_back(name);
  chunkFromDescription_.push_back(fromDescription);
  chunkSizes_.push_back(0);
}

void CKImage::RenameChunk(u32 index, const CKString &name) {
  chunkNames_[index] = name;
  chunkFromDescription_[index] = false;
}

CKString CKImage::ResolveChunkName(const CKString &entry) const {
  // Description text handed over by the caller has no folder: its names stand as given.
  if (path_.IsEmpty()) return entry;
  // A name written elsewhere (another folder, or a Windows path such as
  // "C:\images\P.001") is looked for by its file name beside the description.
  CKString out = folder_;
  out.Append(PathBaseName(entry));
  return out;
}

u16 CKImage::OpenJudgedChunk(u32 index) {
  const CKString &path = chunkNames_[index];
  // A name from a description file was made its folder plus a bare file name
  // (ResolveChunkName), so it is beside the description by construction; "." and ".."
  // as that bare name end at folders, which are refused below.
  std::string os;
  PathKind kind = ResolvePath(path, os);
  u64 size = 0;
  if (kind == PathKind::Kernel) {
    if (u16 error = chunk_.Open(path, true)) return error;
    if (u16 error = chunk_.Size(size)) return error;
  } else {
    if (kind != PathKind::OperatingSystem) return kErrFileNotFound;
    // The common case costs one open and one status call: a regular file named beside
    // the description.
    bool link = false;
    u16 error = chunk_.OpenRegular(os, size, &link);
    if (error && link) {
      // A link is followed only when it ends at a regular file in the same folder.
      std::string real = RegularFile(path);
      bool inside = !real.empty() && (!chunkFromDescription_[index] || path_.IsEmpty());
      if (!real.empty() && !inside) {
        if (realFolder_.empty()) realFolder_ = RealFolder(folder_);
        inside = !realFolder_.empty() && real.compare(0, realFolder_.size(), realFolder_) == 0 &&
                 real.find('/', realFolder_.size()) == std::string::npos;
      }
      error = inside ? chunk_.OpenRegular(real, size) : u16(kErrFileNotFound);
    }
    // Folders, devices and pipes are no chunks: they read as a missing file.
    if (error == kErrAccessDenied) error = kErrFileNotFound;
    if (error) return error;
  }
  if (chunkSizes_[index] == 0) chunkSizes_[index] = size;
  return 0;
}

bool CKImage::OpenFirstChunk() {
  CKNotifier &notifier = CKNotifier::Get();
  for (;;) {
    if (OpenJudgedChunk(0) != 0 || chunkSizes_[0] == 0) {
      chunk_.Close();
      chunkSizes_[0] = 0;
      CKString prompt = KernelMessage(kMsgEnterChunk);
      prompt.FillD(1);
      CKString answer = notifier.AskFileName(0, prompt, folder_);
      // No answer, or the same name again, ends the attempt: nobody is there to ask.
      if (answer.IsEmpty() || answer == chunkNames_[0]) return false;
      RenameChunk(0, answer);
      continue;
    }
    // The first chunk stays open: the first read of the image is nearly always in it.
    openChunk_ = 0;
    const u64 size = chunkSizes_[0];
    time_ = chunk_.Time();
    u8 head[sPackedImageHeader::kBytes];
    if (size >= sizeof head && chunk_.Read(head, sizeof head) == 0) {
      sPackedImageHeader packed;
      if (packed.Load(ByteView(head, sizeof head)) && packed.IsValid()) TryPacked(chunk_, packed, size);
    }
    return true;
  }
}

void CKImage::TryPacked(CKFile &file, const sPackedImageHeader &packed, u64 size) {
  if (packed.packingKind != sPackedImageHeader::kPackedKindA && packed.packingKind != sPackedImageHeader::kPackedKindB)
    return;
  const u64 blocks = packed.BlockCount();
  const u64 pages = blocks / sPackedIndexEntry::kPerPage + 1;
  // The index lies in the first chunk: a header that claims more pages than the chunk
  // holds is not believed.
  if (packed.headerSize >= size || pages > (size - packed.headerSize) / sPackedIndexEntry::kPageBytes) return;
  std::vector<u8> index(size_t(pages) * sPackedIndexEntry::kPageBytes);
  if (file.Seek(packed.headerSize) != 0 || file.Read(index.data(), u32(index.size())) != 0) return;
  if (packed.ComputeSum(index.data(), index.size()) != packed.headerSum) return;
  header_ = packed;
  indexPages_ = std::move(index);
  if (packed.descriptionOffset != 0 && file.Seek(packed.descriptionOffset) == 0) {
    if (packed.descriptionLength != 0) {
      std::vector<u8> text(packed.descriptionLength < 65519 ? packed.descriptionLength : 65519);
      description_ = file.Read(text.data(), u32(text.size())) == 0
                         ? CKString::FromAnsi(std::string_view(reinterpret_cast<char *>(text.data()), text.size()))
                         : CKString();
    } else {
      u8 record[imagetext::kBytes];
      const ByteView view(record, sizeof record);
      if (file.Read(record, sizeof record) == 0 && view.U16Or(imagetext::kMarker) == imagetext::kMarkerValue) {
        u16 length = view.U16Or(imagetext::kLength);
        std::vector<u8> chars(size_t(length) * 2);
        if (file.Read(chars.data(), u32(chars.size())) == 0) {
          std::u16string text;
          for (u16 i = 0; i < length; ++i) text += char16_t(ByteView(chars.data(), chars.size()).U16Or(size_t(i) * 2));
          description_ = CKString(std::u16string_view(text));
        }
      }
    }
  }
}

u16 CKImage::OpenChunk(u32 index) {
  if (openChunk_ == i64(index) && chunk_.IsOpen()) return 0;
  chunk_.Close();
  openChunk_ = -1;
  CKNotifier &notifier = CKNotifier::Get();
  for (;;) {
    while (chunkNames_[index].IsEmpty()) {
      CKString prompt = KernelMessage(kMsgEnterChunk);
      prompt.FillD(index + 1u);
      CKString answer = notifier.AskFileName(0, prompt, CKString());
      if (answer.IsEmpty()) return kErrUnknown;
      RenameChunk(index, answer);
    }
    notifier.OpeningFile(chunkNames_[index]);
    u16 error = OpenJudgedChunk(index);
    if (error == 0) {
      openChunk_ = index;
      return 0;
    }
    CKString text = KernelMessage(kMsgErrorReadingFile);
    text.FillS(ErrorText(error));
    text.FillS(chunkNames_[index]);
    u32 answer = notifier.AskOnError(mkReadReport, text, kAnswerRetry | kAnswerIgnore | kAnswerChoice6);
    if (answer == kAnswerChoice6) {
      RenameChunk(index, CKString());
      continue;
    }
    // Only an explicit Retry tries again: without anyone to answer, a missing chunk
    // fails instead of being retried for ever.
    if (answer != kAnswerRetry) return error;
  }
}

bool CKImage::LearnSize(u32 index) {
  if (chunkSizes_[index] != 0) return chunkSizes_[index] != kUnavailable;
  // The size comes with the open: a chunk whose size is wanted is nearly always read
  // next, and a status call by name would cost as much as the open itself.
  if (OpenChunk(index) != 0 || chunkSizes_[index] == 0) {
    chunk_.Close();
    openChunk_ = -1;
    chunkSizes_[index] = kUnavailable;
    return false;
  }
  return true;
}

// The chunk that holds stream offset `offset`, and the offset within it. The ends of
// the leading chunks whose sizes are known are kept, so a sector is placed by a binary
// search rather than a walk over every chunk before it.
bool CKImage::PlaceInStream(u64 &offset, u32 &index) {
  if (!chunkEnds_.empty() && offset < chunkEnds_.back()) {
    index = u32(std::upper_bound(chunkEnds_.begin(), chunkEnds_.end(), offset) - chunkEnds_.begin());
    if (index > 0) offset -= chunkEnds_[index - 1];
    return true;
  }
  for (;;) {
    const u32 i = u32(chunkEnds_.size());
    const u64 start = chunkEnds_.empty() ? 0 : chunkEnds_.back();
    if (i >= chunkNames_.size()) {
      if (chunkNames_.size() >= kMaxChunks) return false;
      AddChunk(CKString(), false);
    }
    if (!LearnSize(i)) return false;
    const u64 end = start + chunkSizes_[i];
    if (end < start) return false;  // sizes past 64 bits describe no stream
    chunkEnds_.push_back(end);
    if (offset < end) {
      index = i;
      offset -= start;
      return true;
    }
  }
}

// Reads stream bytes [offset, offset + length) from the chunks in turn: a block may
// cross from one chunk into the next (chunks cut by other tools need not hold whole
// blocks).
u16 CKImage::ReadStream(u64 offset, u64 length, u8 *out) {
  u32 i = 0;
  if (length > 0 && !PlaceInStream(offset, i)) return kErrHandleEof;
  while (length > 0) {
    currentChunk_ = i;
    u64 piece = chunkSizes_[i] - offset < length ? chunkSizes_[i] - offset : length;
    if (u16 error = OpenChunk(i)) return error;
    if (u16 error = chunk_.ReadAt(offset, out, u32(piece))) return error;
    out += piece;
    length -= piece;
    if (length == 0) break;
    u64 next = chunkEnds_[i];
    if (!PlaceInStream(next, i)) return kErrHandleEof;
    offset = next;
  }
  return 0;
}

u16 CKImage::FindBlock(u64 sector, sPlace &place) {
  const u64 spb = header_.sectorsPerBlock, bps = header_.bytesPerSector;
  const u64 b = sector - sector % spb;
  if (!IsPacked()) {
    place.offset = b * bps;
    place.length = (spb < header_.totalSectors - b ? spb : header_.totalSectors - b) * bps;
    return 0;
  }
  if (header_.packingKind != sPackedImageHeader::kPackedKindA && header_.packingKind != sPackedImageHeader::kPackedKindB)
    return kErrHandleEof;
  const u64 number = b / spb;
  const size_t page = size_t(number / sPackedIndexEntry::kPerPage);
  sPackedIndexEntry entry;
  ByteView pages(indexPages_.data(), indexPages_.size());
  if (!entry.Load(pages.Sub(page * sPackedIndexEntry::kPageBytes, sPackedIndexEntry::kPageBytes),
                  size_t(number % sPackedIndexEntry::kPerPage)))
    return kErrHandleEof;
  place.offset = u64(entry.offsetUnits) * header_.allocationUnit;
  place.length = entry.storedBytes;
  return 0;
}

u16 CKImage::LoadBlock(u64 sector, u32 *check) {
  if (sector >= header_.totalSectors) return kErrHandleEof;
  const u64 spb = header_.sectorsPerBlock, bps = header_.bytesPerSector;
  const u64 b = sector - sector % spb;
  if (b == cachedBlock_ && sector < b + validSectors_) return 0;
  cachedBlock_ = b;
  validSectors_ = 0;
  sPlace place;
  if (FindBlock(sector, place) != 0) return kErrHandleEof;
  const u64 valid = spb < header_.totalSectors - b ? spb : header_.totalSectors - b;
  if (block_.empty()) block_.resize(kImageBlockBytes);
  if (!IsPacked()) {
    if (u16 error = ReadStream(place.offset, place.length, block_.data())) return error;
    if (check) *check = UpdateImageCheck(*check, block_.data(), size_t(place.length));
  } else {
    // The stored length comes from the index: it must fit the buffer before anything
    // is read into it.
    if (place.length > kImageBlockBytes) return kErrCrc;
    if (stored_.empty()) stored_.resize(kImageBlockBytes);
    if (u16 error = ReadStream(place.offset, place.length, stored_.data())) return error;
    if (u16 error = DecodePacked(place.length, check)) return error;
  }
  validSectors_ = u16(valid);
  (void)bps;
  return 0;
}

// No codec for packed blocks is built: nothing decodes, so every packed block fails
// as a block of the wrong length.
u16 CKImage::DecodePacked(u64 length, u32 *check) {
  (void)check;
  if (header_.packingKind == sPackedImageHeader::kPackedKindB && length < 8) return kErrCrc;
  return kErrCrc;
}

u16 CKImage::ReadSectors(u64 first, u64 count, u8 *buffer) {
  if (count == 0) return 0;
  if (!opened_ || !buffer) return kErrHandleEof;
  const u32 bps = header_.bytesPerSector;
  u16 last = 0;
  for (u64 i = 0; i < count; ++i) {
    const u64 s = first + i;
    if (s < first || s >= header_.totalSectors) return kErrHandleEof;
    if (u16 error = LoadBlock(s, nullptr)) {
      last = error;
      continue;
    }
    const u64 in = (s - cachedBlock_) * bps;
    std::memcpy(buffer + i * bps, block_.data() + in, bps);
  }
  return last;
}

u32 CKImage::Check() {
  if (!opened_) return u32(-1);
  CKNotifier &notifier = CKNotifier::Get();
  u32 computed = 0, bits = 0;
  i64 lastNamed = -1;
  const u64 total = header_.totalSectors, spb = header_.sectorsPerBlock, bps = header_.bytesPerSector;
  notifier.Begin(opImageCheck, KernelMessage(kMsgImageCheckStarted), CKString());
  cachedBlock_ = kNoBlock;  // every block is read again
  validSectors_ = 0;
  for (u64 p = 0; p < total; p += spb) {
    sPlace place;
    if (FindBlock(p, place) != 0) {
      bits |= 1;
      break;
    }
    u16 error = LoadBlock(p, &computed);
    if (currentChunk_ != lastNamed && currentChunk_ >= 0) {
      lastNamed = currentChunk_;
      CKString text = KernelMessage(kMsgImageChecking);
      text.FillS(chunkNames_[size_t(currentChunk_)]);
      notifier.Pause();
      notifier.SetDetail(text);
      notifier.Resume();
    }
    // A block in a chunk that is missing (or past the last one) cannot be placed at
    // all: the check stops there.
    if (error == kErrHandleEof) {
      bits |= 1;
      break;
    }
    if (error) {
      CKString text = KernelMessage(kMsgImageSectorReadError);
      text.FillD(p);
      notifier.SetDetail(text);
      bits |= 4;
    }
    CKString text = KernelMessage(kMsgImageCheckProgress);
    text.FillS(SizeText(i64(p * bps)));
    text.FillS(SizeText(i64(total * bps)));
    if (notifier.Progress(total, p, total, p, text)) {
      bits |= 1;
      break;
    }
  }
  if ((bits & 1) == 0 && header_.checkValue != 0 && computed != 0 && header_.checkValue != computed) {
    notifier.SetDetail(KernelMessage(kMsgImageBadChecksum));
    bits |= 16;
  }
  notifier.End(CKNotifier::CompletionText(kMsgImageCheckEnded, bits & 1));
  return bits;
}

CKDeviceImage *CKImage::Device(bool create) {
  if (!device_ && create && opened_) device_ = CKDeviceImage::Build(*this);
  return device_.get();
}
