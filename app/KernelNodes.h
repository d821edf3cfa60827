// The nodes over the kernel's devices, partition records and drives.
#pragma once
#include "app/Node.h"

class Root;
class Devices;
class Device;
class Part;
class Drive;
class Scanner;

// The single root, "Local System Devices": owns the kernel root and its Devices.
class CRootNode : public CFolderNode {
public:
  explicit CRootNode(CAppContext &ctx);
  ~CRootNode() override;
  // Creates and starts the kernel root; false when the kernel could not start.
  bool CreateKernel();
  // Refresh: every node below goes, the kernel enumerates the devices again.
  bool Reinitialise();
  Root *KernelRoot() const { return root_; }
  Devices *KernelDevices() const { return devices_; }
  CNode *DefaultDevice() const { return defaultDevice_; }

  Text Name() override { return u"Local System Devices"; }
  Text ColumnText(int column) override { return column == 0 ? Name() : Text(); }
  int ImageIndex() override { return 0; }
  int SelectedImageIndex() override { return 0; }
  ColumnTable Columns() override { return RootColumns(); }
  Text ContentsTitle() override { return Format(u"Contents of %s", {Name()}); }
  void ApplyEnabling() override;
  void AddContextItems(std::vector<sMenuItem> &menu) override;
  void Populate() override;
  void QuickScan() override;
  sPropertyPage PropertyPage() override { return {}; }
  int Compare(CNode &, int) override { return 0; }

private:
  Root *root_ = nullptr;
  Devices *devices_ = nullptr;
  CNode *defaultDevice_ = nullptr;
};

class CPartNode;

class CDeviceNode : public CFolderNode {
public:
  CDeviceNode(CAppContext &ctx, Device *device);  // takes ownership
  ~CDeviceNode() override;
  Device *KernelObject() const { return device_; }
  bool IsVirtualArray();
  Text ImageName() override { return Name(); }
  bool CreateImage(const std::string &fileName) override;  // app/ImageCommands.cpp

  Text Name() override;
  Text ColumnText(int column) override;
  u64 ColumnNumber(int column) override;
  int ImageIndex() override;
  int SelectedImageIndex() override { return ImageIndex(); }
  ColumnTable Columns() override { return DeviceColumns(); }
  void ApplyEnabling() override;
  void DisableCommands() override;
  void RestoreCommands() override;
  void AddContextItems(std::vector<sMenuItem> &menu) override;
  void Populate() override;
  void QuickScan() override;
  // The partition nodes a QuickScan of the disk scans one by one (populating the disk
  // and its extended partitions when needed).
  std::vector<CPartNode *> QuickScanParts();
  int Compare(CNode &other, int column) override;
  sPropertyPage PropertyPage() override;
  bool IsDeleted() override { return false; }
  Text TypeText();

private:
  Device *device_;
};

// A partition record without a recognised drive: an extended partition (the container
// of its logical partitions), a gap, or a partition whose file system was not read.
class CPartNode : public CFolderNode {
public:
  CPartNode(CAppContext &ctx, Part *part, Device *device);  // takes ownership of both
  ~CPartNode() override;
  Part *KernelObject() const { return part_; }
  bool CreateImage(const std::string &fileName) override;  // app/ImageCommands.cpp

  Text Name() override;
  Text ColumnText(int column) override;
  u64 ColumnNumber(int column) override;
  int ImageIndex() override { return 24; }
  int SelectedImageIndex() override { return 24; }
  bool HasChildren() override;
  ColumnTable Columns() override { return DeviceColumns(); }
  void ApplyEnabling() override;
  void AddContextItems(std::vector<sMenuItem> &menu) override;
  void Populate() override;
  void QuickScan() override;
  bool AllowsQuickScan() override;
  bool AllowsDeleteInvalid();
  int Compare(CNode &other, int column) override;
  sPropertyPage PropertyPage() override;
  bool IsDeleted() override { return false; }
  bool IsExtended();
  // The scan whose found drives hang below this node; null before any.
  Scanner *ScanResults() const { return scanner_; }
  // Takes over scan results loaded from a file (owned from now on) in place of the
  // node's own, and shows the found partitions that start inside this partition.
  void ShowScanResults(Scanner *scanner);

private:
  // Adds a node for each found partition with a boot sector (only those that start in
  // this partition when onlyInside).
  void AddFoundDrives(bool onlyInside);

  Part *part_;
  Device *device_;
  Scanner *scanner_ = nullptr;
};

class CDriveNode : public CFolderNode {
public:
  CDriveNode(CAppContext &ctx, Drive *drive);  // takes ownership
  ~CDriveNode() override;
  Drive *KernelObject() const { return drive_; }
  Text ImageName() override;
  bool CreateImage(const std::string &fileName) override;  // app/ImageCommands.cpp

  Text Name() override;
  Text ColumnText(int column) override;
  u64 ColumnNumber(int column) override;
  int ImageIndex() override;
  int SelectedImageIndex() override { return ImageIndex(); }
  bool HasChildren() override { return true; }
  ColumnTable Columns() override { return EntryColumns(); }
  Text ContentsTitle() override { return Format(u"Contents of %s", {ColumnText(0)}); }
  void ApplyEnabling() override;
  void DisableCommands() override;
  void RestoreCommands() override;
  void AddContextItems(std::vector<sMenuItem> &menu) override;
  void Populate() override;
  void Rescan() override;
  int Compare(CNode &other, int column) override;
  sPropertyPage PropertyPage() override;
  bool IsDeleted() override { return false; }
  // The folder sorting of a list of drives is by their device-table columns.
  bool IsFolderLike() const override { return true; }

protected:
  virtual Text DriveName();
  virtual void AfterPopulate() {}
  Drive *drive_;
};

// A drive a scan found.
class CFoundDriveNode : public CDriveNode {
public:
  // Bit 15 of the found flags: the partition looks quick-formatted.
  static constexpr u32 kQuickFormatSuspected = 0x8000;

  // Takes ownership of drive and existing (may be null). results (not owned) is the
  // scan that found it; plain marks a drive found by a QuickScan of one partition.
  CFoundDriveNode(CAppContext &ctx, Drive *drive, Drive *existing, Scanner *results, u32 index, u8 quality,
                  u32 flags, bool plain);
  ~CFoundDriveNode() override;

  Text ColumnText(int column) override;
  // The name, then the volume label, file system and size (app/FoundDriveTree.cpp).
  Text TreeLabel() override;
  int ImageIndex() override;
  void ApplyEnabling() override;
  void AddContextItems(std::vector<sMenuItem> &menu) override;
  // The Recover flow of a found drive; true when the partition table changed (the
  // partition was written, or a container made for it was taken away again), so the
  // tree must be rebuilt.
  bool Recover(const Text &destination) override;
  sPropertyPage PropertyPage() override;
  void RefreshFoundState();
  u8 Quality() const { return quality_; }
  u32 FoundFlags() const { return flags_; }
  bool IsPlain() const { return plain_; }
  // The found partition's place in its scan's results.
  u32 Index() const { return index_; }
  // The name it showed before the tree was rebuilt, kept in place of the new drive's
  // number; and that name.
  void KeepName(const Text &name) { keptName_ = name; }
  Text ShownName() { return DriveName(); }

protected:
  Text DriveName() override;
  void AfterPopulate() override { RefreshFoundState(); }

private:
  Drive *existing_;
  Scanner *results_;
  u32 index_;
  u8 quality_;
  u32 flags_;
  bool plain_;
  Text keptName_;
};
