/*
 * Recovers lost partitions whose boot sector was wiped, on FAT32 and NTFS images, and checks the
 * result with outside tools. RecoverDriveWithRepair gets a proposed boot area from a builder
 * callback, has the registered listener accept or decline it, writes the boot sector and then the
 * partition table. The tests follow that path to its end and also break it at each stage: no
 * proposal, no consent, a failed table write. A run that stops early must leave the disk as it
 * was.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/core/CKNotifier.h"
#include "kernel/devices/CKPartition.h"
#include "kernel/editing/BootSectorRepair.h"
#include "kernel/editing/EditStatus.h"
#include "tests/editing/EditDisk.h"
#include "tests/editing/EditImage.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace tw::test;

// Stands in for the user: 1 accepts the proposed boot sector, 0 declines it. The counter lets a
// test prove that the question was put exactly once.
class Choice : public NullEvents {
public:
  int answer = 1;
  int asked = 0;
  int ChooseBootSector(u8, const tBYTES &, const tBYTES &, tBYTES &) override {
    ++asked;
    return answer;
  }
};

// The FAT32 logical partition lost from the chain, its primary boot sector zeroed; the
// drive proposes its boot sector again (here: the one saved before the damage).
class BootSectorRepair : public ::testing::Test {
protected:
  // The order matters: the good boot sector is saved before it is overwritten with zeros, since
  // Builder proposes it again and the tests compare against it. Number 6 is the second logical
  // partition, as logical numbers start at 5.
  void SetUp() override {
    if (!HaveTools({"sfdisk", "mkfs.fat", "mcopy", "fls", "fsck.fat"})) GTEST_SKIP() << "missing tools";
    img_ = dir_.file("disk.img");
    MakeLogicalsDisk(img_);
    good_ = ReadImageSector(img_, kStart);
    ASSERT_EQ(tw::test::Run("sfdisk -q --delete " + Quote(img_) + " 6").exitCode, 0);
    WriteImageSector(img_, kStart, tSector{});
    CKNotifier::Get().Register(&events_);
  }
  // The notifier is global and would otherwise keep a pointer to events_ after the fixture is
  // gone.
  void TearDown() override { CKNotifier::Get().Register(nullptr); }
  // The area is a single sector here, and copy tells where its duplicate belongs, counted from the
  // start of the volume: sector 6, so 43014 on the disk. The callback holds the fixture's this
  // pointer and must not outlive it.
  BootAreaBuilder Builder() {
    return [this](tBYTES &area, u64 &copy) {
      area.SetCount(kSectorBytes);
      std::memcpy(area.Data(), good_.data(), kSectorBytes);
      copy = 6;
      return true;
    };
  }
  // Cuts the volume out into its own file for fsck.fat. The && makes a failed dd count as a failed
  // check too.
  bool VolumeChecks() {
    const std::string part = Quote(dir_.file("part.img"));
    return tw::test::Run("dd if=" + Quote(img_) + " of=" + part + " bs=512 skip=43008 count=73728 status=none && "
                         "fsck.fat -n " + part)
               .exitCode == 0;
  }
  // Every sector an edit of this disk could touch.
  std::vector<tSector> Snapshot() {
    std::vector<tSector> out;
    // The MBR, the head of the logical chain at 22528, the two places a new record could take
    // (2048 or 63 sectors before the data), the boot sector, its copy, and the third partition's
    // record at 116736.
    for (u64 s : {u64(0), u64(22528), u64(40960), kStart - 63, kStart, kStart + 6, u64(116736)})
      out.push_back(ReadImageSector(img_, s));
    return out;
  }
  static constexpr u64 kStart = 43008, kSize = 73728;
  TempDir dir_;
  std::string img_;
  tSector good_{};
  Choice events_;
};

TEST_F(BootSectorRepair, PrimaryRewrittenThenTheTable) {
  EditDisk disk(img_);
  // Built from known numbers, as a search would report it, because the table no longer lists this
  // partition.
  CKPartition found(disk.Device(), 0, kStart, kSize, fsFAT32, 0x0C, CKPartition::FoundTag{});
  // Shows that the damage is real, so the same check passing after the recovery means something.
  EXPECT_FALSE(VolumeChecks());
  ASSERT_EQ(RecoverDriveWithRepair(disk.Device(), found, Builder(), kNoLetter), kEditDone);
  EXPECT_EQ(events_.asked, 1);
  EXPECT_EQ(ReadImageSector(img_, kStart), good_);
  EXPECT_TRUE(VolumeChecks());
  CommandResult r = tw::test::Run("fls -o 43008 " + Quote(img_));
  EXPECT_NE(r.out.find("P43008.TXT"), std::string::npos) << r.out << r.err;
  EXPECT_NE(tw::test::Run("sfdisk -d " + Quote(img_)).out.find("start=       43008, size=       73728"),
            std::string::npos);
}

TEST_F(BootSectorRepair, DeclinedChoiceWritesNothing) {
  events_.answer = 0;
  const std::vector<tSector> before = Snapshot();
  EditDisk disk(img_);
  CKPartition found(disk.Device(), 0, kStart, kSize, fsFAT32, 0x0C, CKPartition::FoundTag{});
  EXPECT_EQ(RecoverDriveWithRepair(disk.Device(), found, Builder(), kNoLetter), kEditCancelled);
  EXPECT_EQ(Snapshot(), before);
}

// The table cannot be written: the repaired boot sector is put back as it was.
TEST_F(BootSectorRepair, RolledBackWhenTheTableWasNotWritten) {
  EditDisk disk(img_);
  // 22528 holds the head record, whose link must change to bring the partition back into the
  // chain. The boot sector is already written when this write fails.
  disk.FailingWrites().insert(22528);
  CKPartition found(disk.Device(), 0, kStart, kSize, fsFAT32, 0x0C, CKPartition::FoundTag{});
  EXPECT_EQ(RecoverDriveWithRepair(disk.Device(), found, Builder(), kNoLetter), kEditWriteFailed);
  EXPECT_EQ(ReadImageSector(img_, kStart), tSector{});
  EXPECT_EQ(tw::test::Run("sfdisk -d " + Quote(img_)).out.find("start=       43008"), std::string::npos);
}

TEST_F(BootSectorRepair, NoProposalNoWrite) {
  const std::vector<tSector> before = Snapshot();
  EditDisk disk(img_);
  CKPartition found(disk.Device(), 0, kStart, kSize, fsFAT32, 0x0C, CKPartition::FoundTag{});
  BootAreaBuilder none = [](tBYTES &, u64 &) { return false; };
  EXPECT_EQ(RecoverDriveWithRepair(disk.Device(), found, none, kNoLetter), kEditReadFailed);
  // With no listener there is nobody to accept the proposal, which counts as declined even though
  // the builder delivers one.
  CKNotifier::Get().Register(nullptr);
  EXPECT_EQ(RecoverDriveWithRepair(disk.Device(), found, Builder(), kNoLetter), kEditCancelled);
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace

namespace {

using namespace tw::test;

// An NTFS primary partition with its boot sector zeroed: the proposed 16-sector boot
// area goes back at the start, the copy in the last sector is left alone because it
// still matches, and ntfsfix finds a sound volume.
TEST(BootSectorRepairNtfs, BootAreaRewrittenCopyKept) {
  if (!HaveTools({"sfdisk", "mkntfs", "ntfsfix"})) GTEST_SKIP() << "missing tools";
  TempDir dir;
  const std::string img = dir.file("ntfs.img"), part = dir.file("part.img");
  const u64 start = 2048, size = 131072;
  // The image gets an empty DOS label, so the recovery has to create the entry itself. The volume
  // is 67108864 bytes, or 131072 sectors, and seek=1 with 1 MiB blocks puts it at sector 2048.
  ASSERT_EQ(tw::test::Run("truncate -s 72M " + Quote(img) + " && echo 'label: dos' | sfdisk -q " + Quote(img) +
                          " && truncate -s 67108864 " + Quote(part) + " && mkntfs -q -Q -F -p 2048 -H 255 -S 63 " +
                          Quote(part) + " >/dev/null 2>&1 && dd if=" + Quote(part) + " of=" + Quote(img) +
                          " bs=1M seek=1 conv=notrunc,sparse status=none")
                .exitCode,
            0);
  std::vector<tSector> area;
  for (u64 i = 0; i < 16; ++i) area.push_back(ReadImageSector(img, start + i));
  const tSector copy = ReadImageSector(img, start + size - 1);
  // Only the first of the 16 sectors is wiped; the other 15 and the copy at sector 133119 stay
  // intact.
  WriteImageSector(img, start, tSector{});

  class Accept : public NullEvents {
    int ChooseBootSector(u8, const tBYTES &, const tBYTES &, tBYTES &) override { return 1; }
  } events;
  CKNotifier::Get().Register(&events);
  {
    EditDisk disk(img);
    CKPartition found(disk.Device(), 0, start, size, fsNTFS, 0x07, CKPartition::FoundTag{});
    BootAreaBuilder build = [&](tBYTES &out, u64 &copyAt) {
      out.SetCount(16 * kSectorBytes);
      for (size_t i = 0; i < 16; ++i) std::memcpy(out.Data() + i * kSectorBytes, area[i].data(), kSectorBytes);
      // Again relative to the volume: its last sector, 131071.
      copyAt = size - 1;
      return true;
    };
    EXPECT_EQ(RecoverDriveWithRepair(disk.Device(), found, build, kNoLetter), kEditDone);
  }
  // The listener is local to this test and has to be unregistered before it goes out of scope.
  CKNotifier::Get().Register(nullptr);
  for (u64 i = 0; i < 16; ++i) EXPECT_EQ(ReadImageSector(img, start + i), area[i]) << i;
  EXPECT_EQ(ReadImageSector(img, start + size - 1), copy);
  EXPECT_NE(tw::test::Run("sfdisk -d " + Quote(img)).out.find("start=        2048, size=      131072, type=7"),
            std::string::npos);
  EXPECT_EQ(tw::test::Run("dd if=" + Quote(img) + " of=" + Quote(part) + " bs=512 skip=2048 count=131072 status=none"
                          " && ntfsfix -n " + Quote(part))
                .exitCode,
            0);
}

}  // namespace
