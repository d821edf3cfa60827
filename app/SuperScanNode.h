// The tree's SuperScan results: one node per SuperScan under the root, holding its
// scanner and listing the partitions the scan found (those the found-partition filter
// lets through, best quality first), and the node of the files found by signature.
#pragma once
#include "app/Node.h"

class Scanner;
class Device;

// What a SuperScan result node shows about its scan.
struct sSuperScanRun {
  sDateTime started, ended;
  bool stopped = false;
  u64 processed = 0;  // sectors processed when the scan ended
  u64 startSector = 0;
  u64 sectorCount = 0;
  bool unallocatedOnly = false;
  u8 fileSystems = 0;  // NTFS 16, FAT32 8, FAT16 4, FAT12 2
};

class CSuperScanNode : public CFolderNode {
public:
  // Takes ownership of scanner; deviceText is the device line of the property page.
  CSuperScanNode(CAppContext &ctx, Scanner *scanner, const Text &deviceText, const sSuperScanRun &run);
  ~CSuperScanNode() override;

  Scanner *KernelObject() const { return scanner_; }
  const sSuperScanRun &Run() const { return run_; }
  void SetRun(const sSuperScanRun &run) { run_ = run; }
  bool IsStopped() const { return run_.stopped; }
  // The run state as the scanner holds it after a scan or a load.
  static sSuperScanRun RunOf(Scanner &scanner);

  Text Name() override { return ColumnText(0); }
  Text ColumnText(int column) override;
  int ImageIndex() override { return 22; }
  int SelectedImageIndex() override { return 23; }
  bool HasChildren() override { return true; }
  ColumnTable Columns() override { return DeviceColumns(); }
  sPropertyPage PropertyPage() override;
  int Compare(CNode &other, int column) override;
  void ApplyEnabling() override;
  void DisableCommands() override;
  void RestoreCommands() override;
  void AddContextItems(std::vector<sMenuItem> &menu) override;
  void Populate() override;
  void Filter() override;
  bool IsDeleted() override { return false; }
  // Resume: the scanner goes on from where it stopped; the node lists the results anew.
  void Resume();

private:
  Scanner *scanner_;
  Text deviceText_;
  sSuperScanRun run_;
};

class CSuperScanFilesNode : public CFolderNode {
public:
  CSuperScanFilesNode(CAppContext &ctx, Scanner *scanner);  // scanner not owned

  Text Name() override { return ColumnText(0); }
  Text Location() override { return Text(); }
  Text ColumnText(int column) override;
  int ImageIndex() override { return 10; }
  int SelectedImageIndex() override { return 11; }
  bool HasChildren() override { return !children_.empty(); }
  sPropertyPage PropertyPage() override;
  int Compare(CNode &other, int column) override { return CNode::Compare(other, column); }
  void ApplyEnabling() override;
  void AddContextItems(std::vector<sMenuItem> &menu) override;
  void Populate() override;
  void ShowContents() override;
  bool IsDeleted() override { return false; }

private:
  Scanner *scanner_;
};

// The device line of a SuperScan result's property page: an image's display name and
// its model in brackets; any other device's model and firmware revision.
Text SuperScanDeviceText(Device &device);
