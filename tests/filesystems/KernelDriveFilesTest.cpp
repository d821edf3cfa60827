// Kernel files inside a drive the kernel mounted itself ("N:\folder\file"): reading
// through the entry's stream, creating and writing through the drive's own operations.
#include <gtest/gtest.h>

#include "kernel/core/CKFile.h"
#include "kernel/filesystems/CKDriveList.h"
#include "tests/filesystems/FatTestSupport.h"

using namespace tw::test;

namespace {

// Uses the kernel's general file calls on paths that lead into a FAT drive it mounted itself.
// SetUp puts an in-memory FAT32 volume on the kernel's drive list and keeps the drive's short
// name, from which Path builds full paths. The test then reads, creates, writes and deletes
// through CKFile and the K functions, saves the sectors to the image file and has fsck.fat and
// mtools confirm the result.
class KernelDriveFiles : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTools({"mkfs.fat", "mcopy", "fsck.fat"})) GTEST_SKIP() << "missing mtools or dosfstools";
    image_ = MakeFatVolume(dir_, "fat32");
    fat_ = MemoryFat::FromFile(image_);
    CKDriveList::Kernel().Add(fat_.drive.get());
    name_ = fat_.drive->GetShortName();
  }
  void TearDown() override {
    // The list was given a raw pointer, so the drive is taken off before fat_ is destroyed. After
    // a skipped SetUp there is no drive to remove.
    if (fat_.drive) CKDriveList::Kernel().Remove(fat_.drive.get());
  }
  CKString Path(const char16_t *inside) {
    CKString p = name_;
    p.Append(u"\\");
    p.Append(inside);
    return p;
  }
  TempDir dir_;
  std::string image_;
  MemoryFat fat_;
  CKString name_;
};

TEST_F(KernelDriveFiles, ReadsWritesAndDeletesInsideTheDrive) {
  CKFile file;
  // The folders are Documents and Sub on the volume, so this open also shows that lookup ignores
  // case.
  ASSERT_EQ(file.Open(Path(u"documents\\SUB\\Deeper\\deep file.txt"), true), 0);
  char text[16] = {};
  u32 done = 0;
  EXPECT_EQ(file.Read(text, sizeof text, done), 0);
  EXPECT_EQ(std::string(text, done), "deep file\n");
  file.Close();
  EXPECT_EQ(file.Open(Path(u"no such file"), true), kErrFileNotFound);

  const std::string data(50000, 'q');
  const sDateTime when = [] {
    sDateTime t;
    t.Set(2009, 3, 7, 15, 4, 10);
    return t;
  }();
  ASSERT_EQ(file.Create(Path(u"Documents\\written by the kernel.txt"), kAttrArchive, when, when, when), 0);
  EXPECT_EQ(fat_.drive->Nesting(), 1);  // the bracket is held while the file is open
  ASSERT_EQ(file.Write(data.data(), u32(data.size())), 0);
  EXPECT_EQ(file.Close(), 0);
  // Close must end the access bracket that Create opened; a count left above zero would keep the
  // drive in write access.
  EXPECT_EQ(fat_.drive->Nesting(), 0);
  EXPECT_EQ(KFileExists(Path(u"Documents\\written by the kernel.txt")), 1);
  EXPECT_EQ(KFolderExists(Path(u"Documents")), 1);
  EXPECT_EQ(KCreateFolder(Path(u"Made Folder")), 0);
  EXPECT_EQ(KDeleteFile(Path(u"HELLO.TXT")), 0);
  EXPECT_EQ(KFileExists(Path(u"HELLO.TXT")), 0);

  // The kernel's changes are only in memory until here, and the tools below read the file.
  WriteFile(image_, fat_.sectors->Bytes());
  const CommandResult fsck = tw::test::Run("fsck.fat -n " + Quote(image_));
  EXPECT_EQ(fsck.exitCode, 0) << fsck.out;
  const CommandResult copy = tw::test::Run("MTOOLS_SKIP_CHECK=1 mtype -i " + Quote(image_) +
                                           " '::/Documents/written by the kernel.txt'");
  EXPECT_EQ(copy.out, data);
  const CommandResult dir = tw::test::Run("MTOOLS_SKIP_CHECK=1 mdir -i " + Quote(image_) + " ::/");
  EXPECT_NE(dir.out.find("Made Folder"), std::string::npos);
}

}  // namespace
