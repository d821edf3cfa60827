// The block of files found by signature in a SuperScan results file: files with and
// without names and the recognisers' state survive a save and a load in a fresh scanner
// byte for byte; every field that cannot stand on the device is refused, and a refused
// file leaves the scanner as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "kernel/filesystems/CKRecordStream.h"
#include "kernel/interfaces/CIScanner.h"
#include "kernel/scan/CScanFile.h"
#include "tests/scan/ScanTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace tw::test;

namespace {

// Positions in the fixtures below are chosen against this size: sector 19999 is the last one that
// exists, and a first sector of 20000 is already outside.
constexpr u64 kSectors = 20000;
constexpr u64 kJpg = 1ull << 4, kMp3 = 1ull << 36, kXml = 1ull << 38;

// The scan runs before the scanner is handed over, and no test data is written to the source
// first, so the files a test adds are the ones it counts: three added give a count of 3.
std::unique_ptr<CIScanner> EmptySuperScan() {
  std::unique_ptr<CIScanner> s(CIScanner::Create(std::make_unique<MemorySource>(kSectors)));
  s->SetOptions(0, 0, 0, 0, 0x1E, 0, 0, 1);
  s->Scan();
  return s;
}

// The values differ from zero and stay inside their limits (offset 311 in a 512-byte sector, a
// page of 8 sectors, a width flag of 1), so a field dropped by the save or the load shows up when
// the state is compared with a second call of this function.
CScanFile::sRecognisers Following() {
  CScanFile::sRecognisers r;
  r.jpegStart = 700;
  r.jpegSearchSector = 702;
  r.jpegOffset = 311;
  r.jpegBytesBefore = 1024;
  r.zipStarts = {40, 4000};
  r.jetStart = 900;
  r.jetPageSectors = 8;
  r.mp3Until = 1200;
  r.textStart = 1500;
  r.textType = kXml;
  r.textOffset = 17;
  r.textWide = 1;
  r.textStack = {1, 2, 3};
  return r;
}

// Covers an unnamed record, a full name and a bare extension. The last file sits on the limit: it
// starts at sector 19999 and its 512 bytes fill that sector exactly, so it must be accepted.
void AddFiles(CScanFile &f) {
  f.AdoptFile({kJpg, 100, 5000, ""});
  f.AdoptFile({kMp3, 2000, 4000000, "Artist_Title.MP3"});
  f.AdoptFile({kXml, 19999, 512, ".xml"});
  f.AdoptState(Following());
}

std::vector<u8> Block(const CScanFile &f) {
  CKMemoryRecordStream out;
  EXPECT_TRUE(f.Save(out));
  return out.Bytes();
}

// Success needs both an accepting load and a stream read to its last byte; a load that leaves
// bytes behind counts as a failure.
bool Loads(const std::vector<u8> &bytes, CScanFile &into) {
  CKMemoryRecordStream in(bytes);
  return into.Load(in, bytes.size(), kSectors, 512) && in.Position() == bytes.size();
}

// Reads a little-endian value by shifting in the bytes from the highest address down.
u64 U64At(const std::vector<u8> &b, size_t at) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
  return v;
}

}  // namespace

TEST(FoundFilesBlock, FilesAndRecogniserStateRoundTripThroughAResultsFile) {
  TempDir tmp;
  std::unique_ptr<CIScanner> s = EmptySuperScan();
  ASSERT_TRUE(s->Scan_().Files());
  AddFiles(*s->Scan_().Files());
  EXPECT_EQ(s->GetFileCount(), 3u);
  const std::string file = tmp.file("files.scn");
  ASSERT_EQ(s->SaveResults(CKString::FromUtf8(file)), 1);
  const std::vector<u8> saved = ReadFile(file);

  // The block follows the header, the track and the empty found-partition list: an
  // unnamed record is 24 bytes; a named one stores its name after the type key.
  const size_t at = 256 + 63 * 512 + 4;
  // The offset works out to 256 + 32256 + 4 = 32516. The file count takes four bytes there, and
  // the first record starts at 32520.
  ASSERT_GT(saved.size(), at + 4 + 24 + 32);
  EXPECT_EQ(saved[at], 3);
  EXPECT_EQ(U64At(saved, at + 4), kJpg);
  EXPECT_EQ(U64At(saved, at + 12), 100u);
  const size_t named = at + 4 + 24;
  // A named record opens with a marker where an unnamed one has its type key: the low 32 bits are
  // all ones, and the name length sits in bytes 6 and 7, here 16 for "Artist_Title.MP3". The real
  // type key follows at offset 24, after the first sector and the size.
  EXPECT_EQ(U64At(saved, named), 0xFFFFFFFFull | (u64(16) << 48));
  EXPECT_EQ(U64At(saved, named + 8), 2000u);
  EXPECT_EQ(U64At(saved, named + 16), 4000000u);
  EXPECT_EQ(U64At(saved, named + 24), kMp3);
  EXPECT_EQ(std::string(saved.begin() + long(named + 32), saved.begin() + long(named + 48)), "Artist_Title.MP3");
  EXPECT_EQ(saved[named + 48], 0);

  std::unique_ptr<CIScanner> fresh = EmptySuperScan();
  ASSERT_EQ(fresh->LoadResults(CKString::FromUtf8(file)), 1);
  EXPECT_EQ(fresh->GetFileCount(), 3u);
  EXPECT_EQ(fresh->Scan_().Files()->Files(), s->Scan_().Files()->Files());
  EXPECT_EQ(fresh->Scan_().Files()->State(), Following());
  const std::string again = tmp.file("again.scn");
  ASSERT_EQ(fresh->SaveResults(CKString::FromUtf8(again)), 1);
  // Identical bytes also cover the header and the track, which the comparisons of files and state
  // above do not reach.
  EXPECT_EQ(ReadFile(again), saved);
  // New options forget the files.
  fresh->SetOptions(0, 0, 0, 0, 0x1E, 0, 0, 1);
  EXPECT_EQ(fresh->GetFileCount(), 0u);
}

TEST(FoundFilesBlock, FieldsThatCannotStandOnTheDeviceAreRefused) {
  struct Case {
    const char *what;
    std::function<void(CScanFile::_result &, CScanFile::sRecognisers &)> change;
  } cases[] = {
      {"two type bits", [](auto &f, auto &) { f.typeKey = kJpg | kMp3; }},
      {"no type bit", [](auto &f, auto &) { f.typeKey = 0; }},
      {"an unknown type", [](auto &f, auto &) { f.typeKey = 1ull << 57; }},
      {"first sector past the device", [](auto &f, auto &) { f.firstSector = kSectors; }},
      {"file running past the device", [](auto &f, auto &) { f.size = (kSectors - f.firstSector) * 512 + 1; }},
      {"a colon in the name", [](auto &f, auto &) { f.name = "C:evil"; }},
      {"a slash in the name", [](auto &f, auto &) { f.name = "../../etc/passwd"; }},
      {"a control character in the name", [](auto &f, auto &) { f.name = "a\x01z"; }},
      {"a name of 260 characters", [](auto &f, auto &) { f.name = std::string(260, 'n'); }},
      {"a JPEG offset outside its sector", [](auto &, auto &r) { r.jpegOffset = 512; }},
      {"a JPEG start past the device", [](auto &, auto &r) { r.jpegStart = kSectors; }},
      {"a ZIP start past the device", [](auto &, auto &r) { r.zipStarts.push_back(kSectors + 5); }},
      {"a Jet page of 5 sectors", [](auto &, auto &r) { r.jetPageSectors = 5; }},
      {"an MP3 bound past the device", [](auto &, auto &r) { r.mp3Until = kSectors + 1; }},
      {"a text type the text recogniser does not serve", [](auto &, auto &r) { r.textType = kJpg; }},
      {"a text width flag of 2", [](auto &, auto &r) { r.textWide = 2; }},
  };
  CScanFile base;
  AddFiles(base);
  CScanFile check;
  // The unchanged set has to load first; otherwise the refusals below would say nothing about the
  // one field each case changes.
  ASSERT_TRUE(Loads(Block(base), check));
  // Each case changes one field of the named MP3 file or of the state, behind a first file that
  // stays valid. Block expects the save to succeed, so the refusal has to come from the load. In
  // the size case the limit is (20000 - 2000) * 512 = 9216000 bytes, and the case asks for one
  // more.
  for (const Case &c : cases) {
    CScanFile bad;
    CScanFile::_result f = base.Files()[1];
    CScanFile::sRecognisers r = base.State();
    c.change(f, r);
    bad.AdoptFile(base.Files()[0]);
    bad.AdoptFile(f);
    bad.AdoptState(r);
    CScanFile into;
    EXPECT_FALSE(Loads(Block(bad), into)) << c.what;
  }

  // Byte damage: a count larger than the bytes, a named record of length 0 or without
  // its terminating zero, a cut block.
  const std::vector<u8> good = Block(base);
  // Edits a fresh copy each time and returns true when the block loads, so the last call, which
  // edits nothing, shows that the copy itself is accepted.
  auto damaged = [&](const std::function<void(std::vector<u8> &)> &edit) {
    std::vector<u8> b = good;
    edit(b);
    CScanFile into;
    return Loads(b, into);
  };
  const size_t named = 4 + 24;
  // The count is little-endian, so 0x10 in its top byte turns 3 into 0x10000003.
  EXPECT_FALSE(damaged([](auto &b) { b[3] = 0x10; }));
  // The length 16 fits in its low byte, so clearing this one byte makes it 0.
  EXPECT_FALSE(damaged([&](auto &b) { b[named + 6] = 0; }));
  EXPECT_FALSE(damaged([&](auto &b) { b[named + 32 + 16] = 'x'; }));
  EXPECT_FALSE(damaged([](auto &b) { b.pop_back(); }));
  EXPECT_TRUE(damaged([](auto &) {}));
}

// The block here is 4 + 24 + 24 = 52 bytes. Loads still demands that every byte is consumed, and
// the state the block does not carry must read as unset: no ZIP starts, and a text start of
// kNotSet.
TEST(FoundFilesBlock, ABlockWithoutTheMarkerEndsWithItsJpegState) {
  CKMemoryRecordStream old;
  old.PutU32(1);
  old.PutU64(kJpg);
  old.PutU64(300);
  old.PutU64(1000);
  old.PutU64(300);  // JPEG: start, sector of the end search, offset, bytes before
  old.PutU64(301);
  old.PutU32(40);
  old.PutU32(512);
  CScanFile f;
  ASSERT_TRUE(Loads(old.Bytes(), f));
  ASSERT_EQ(f.Files().size(), 1u);
  EXPECT_EQ(f.State().jpegStart, 300u);
  EXPECT_EQ(f.State().jpegSearchSector, 301u);
  EXPECT_EQ(f.State().jpegOffset, 40u);
  EXPECT_EQ(f.State().jpegBytesBefore, 512u);
  EXPECT_EQ(f.State().zipStarts.size(), 0u);
  EXPECT_EQ(f.State().textStart, kNotSet);
}

TEST(FoundFilesBlock, ARefusedFileLeavesTheScannerItsFiles) {
  TempDir tmp;
  std::unique_ptr<CIScanner> s = EmptySuperScan();
  AddFiles(*s->Scan_().Files());
  const std::string file = tmp.file("files.scn");
  ASSERT_EQ(s->SaveResults(CKString::FromUtf8(file)), 1);
  std::vector<u8> bytes = ReadFile(file);
  const size_t at = 256 + 63 * 512 + 4;
  // kJpg alone is 0x10; 0x30 adds bit 5.
  bytes[at + 4] = 0x30;  // the first file's type key: two bits
  const std::string bad = tmp.file("bad.scn");
  WriteFile(bad, bytes);
  std::unique_ptr<CIScanner> other = EmptySuperScan();
  // One file of its own, so a final count of 1 rules out both an emptied list and the three files
  // of the refused block.
  other->Scan_().Files()->AdoptFile({kJpg, 1, 1, ""});
  EXPECT_EQ(other->LoadResults(CKString::FromUtf8(bad)), 0);
  EXPECT_EQ(other->GetFileCount(), 1u);
}
