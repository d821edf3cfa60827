// An attribute whose data is split into pieces held by two extension records: the base
// record's attribute list names them, the reader joins their runs. Built byte by byte,
// since the outside tools do not make such a file on demand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/core/ByteReader.h"
#include "kernel/filesystems/ntfs/NtfsVolume.h"

namespace {

// Assembles a small volume in memory and checks that opening record 40 yields one data attribute
// whose runs come from records 41 and 42. Record fills a 1024-byte buffer, and its Seal copies the
// result into the byte array that Image serves to NtfsVolume as sectors. With records and clusters
// both 1024 bytes, record n occupies cluster n, so records 40 to 42 stay clear of the data at
// clusters 100 and up.
constexpr u32 kRecord = 1024, kCluster = 1024;

class Image : public NtfsSectorSource {
public:
  std::vector<u8> bytes = std::vector<u8>(256 * 512, 0);
  u16 ReadVolumeSectors(u64 sector, u32 count, u8 *out) override {
    // A read reaching past the 256 sectors fails before the copy: sector 255 with count 2 would
    // end at 257.
    if ((sector + count) * 512 > bytes.size()) return kErrSectorNotFound;
    std::memcpy(out, &bytes[sector * 512], size_t(count) * 512);
    return 0;
  }
};

// One MFT record in the making: attributes appended, then sealed with fix-ups.
class Record {
public:
  Record(u32 number, u32 base) {
    std::memcpy(b_.data(), "FILE", 4);
    w_.U16(4, 48);
    w_.U16(6, 3);
    w_.U16(16, 1);
    w_.U16(20, 56);
    w_.U16(22, 1);
    w_.U32(28, kRecord);
    w_.U64(32, base);
    w_.U32(44, number);
  }
  void Resident(u32 type, u16 id, const std::vector<u8> &value) {
    // Rounds up to 8 bytes: the 74-byte file name gives 24 + 74 = 98, stored as 104.
    u32 length = (24 + u32(value.size()) + 7) & ~7u;
    Header(type, id, length, 0);
    w_.U32(at_ + 16, u32(value.size()));
    w_.U16(at_ + 20, 24);
    w_.Copy(at_ + 24, value.data(), value.size());
    at_ += length;
  }
  // The one size fills all three size fields. NTFS keeps sizes in the piece that starts at VCN 0,
  // so the second piece passes 0. lastVcn is inclusive: 0 and 1 mean two clusters.
  void Piece(u16 id, u64 startVcn, u64 lastVcn, u64 size, const std::vector<u8> &runs) {
    u32 length = (64 + u32(runs.size()) + 7) & ~7u;
    Header(0x80, id, length, 1);
    w_.U64(at_ + 16, startVcn);
    w_.U64(at_ + 24, lastVcn);
    w_.U16(at_ + 32, 64);
    w_.U64(at_ + 40, size);
    w_.U64(at_ + 48, size);
    w_.U64(at_ + 56, size);
    w_.Copy(at_ + 64, runs.data(), runs.size());
    at_ += length;
  }
  // Call it last, after the attributes. The used size, at_ + 8, takes in the end marker. Each
  // sector's last two bytes must move to the array at offset 48 before 0x0101 replaces them: those
  // at 510 go to 50, those at 1022 to 52.
  void Seal(std::vector<u8> &image, u32 number) {
    w_.U32(at_, 0xFFFFFFFF);
    w_.U32(24, at_ + 8);
    w_.U16(48, 0x0101);
    for (u32 i = 1; i <= 2; ++i) {
      w_.U16(48 + 2 * i, ByteView(b_.data(), kRecord).U16Or(i * 512 - 2));
      w_.U16(i * 512 - 2, 0x0101);
    }
    std::memcpy(&image[size_t(number) * kRecord], b_.data(), kRecord);
  }

private:
  void Header(u32 type, u16 id, u32 length, u8 nonResident) {
    w_.U32(at_, type);
    w_.U32(at_ + 4, length);
    w_.U8(at_ + 8, nonResident);
    w_.U16(at_ + 14, id);
  }
  std::vector<u8> b_ = std::vector<u8>(kRecord, 0);
  ByteWriter w_{b_.data(), b_.size()};
  u32 at_ = 56;
};

std::vector<u8> ListEntry(u32 type, u64 startVcn, u32 record, u16 id) {
  std::vector<u8> e(32, 0);
  ByteWriter w(e.data(), e.size());
  w.U32(0, type);
  w.U16(4, 32);
  w.U8(7, 26);
  w.U64(8, startVcn);
  w.U64(16, record);
  w.U16(24, id);
  return e;
}

TEST(NtfsPieces, DataSplitOverTwoExtensionRecordsReadsWhole) {
  Image image;
  // Clusters 100-101 and 110-111 hold the four clusters of data.
  for (u32 i = 0; i < 4 * kCluster; ++i) image.bytes[(i < 2 * kCluster ? 100 * kCluster + i : 108 * kCluster + i)] = u8(i * 13 + 1);
  std::vector<u8> list;
  // Each id must equal the one given to Resident or Piece in the named record, as with 3 in record
  // 41 and 5 in record 42.
  for (auto e : {ListEntry(0x10, 0, 40, 0), ListEntry(0x30, 0, 40, 1), ListEntry(0x80, 0, 41, 3),
                 ListEntry(0x80, 2, 42, 5)})
    list.insert(list.end(), e.begin(), e.end());
  std::vector<u8> fileName(66 + 2 * 4, 0);
  ByteWriter fn(fileName.data(), fileName.size());
  fn.U64(0, 5);
  fn.U8(64, 4);
  fn.U8(65, 1);
  for (int i = 0; i < 4; ++i) fn.U16(66 + 2 * i, u"data"[i]);
  Record base(40, 0);
  base.Resident(0x10, 0, std::vector<u8>(72, 0));
  base.Resident(0x20, 2, list);
  base.Resident(0x30, 1, fileName);
  base.Seal(image.bytes, 40);
  Record first(41, 40);
  first.Piece(3, 0, 1, 4 * kCluster, {0x11, 0x02, 0x64, 0x00});  // 2 clusters at 100
  first.Seal(image.bytes, 41);
  Record second(42, 40);
  // A piece's first offset counts from cluster 0, not from the previous piece's run. Carrying the
  // 100 over would give 210, beyond the image's 128 clusters.
  second.Piece(5, 2, 3, 0, {0x11, 0x02, 0x6E, 0x00});  // 2 clusters at 110
  second.Seal(image.bytes, 42);

  NtfsVolume volume(image, NtfsGeometry::From(512, 2, 2, 8, 0, 0, 256));
  sNtfsRecord r;
  ASSERT_EQ(volume.OpenRecord(40, 0, r), 0);
  EXPECT_EQ(r.records, (std::vector<u32>{40, 41, 42}));
  const sFAttribute *data = r.At(r.data);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->runs.Runs(), (std::vector<sNtfsRun>{{100, 2, kRunAllocated}, {110, 2, kRunAllocated}}));
  ASSERT_TRUE(r.At(r.longName));
  std::vector<u8> bytes(4 * kCluster);
  ASSERT_EQ(volume.ReadStream(sNtfsStream::From(*data, 40), 0, bytes.size(), bytes.data()), 0);
  for (u32 i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], u8(i * 13 + 1)) << i;

  // Only the first piece when asked for pieces at VCN 0.
  ASSERT_EQ(volume.OpenRecord(40, kOpenFirstPieces, r), 0);
  EXPECT_EQ(r.At(r.data)->runs.TotalClusters(), 2u);
}

}  // namespace
