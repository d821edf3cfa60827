#include "app/FoundDriveTree.h"

#include <functional>
#include <vector>

#include "app/KernelNodes.h"
#include "app/SizeFormat.h"
#include "app/TreeView.h"
#include "kernel/core/KNames.h"
#include "kernel/filesystems/DriveInterfaces.h"

namespace {

// A volume label as it may stand in one line of the tree: the padding of the boot
// sector trimmed, control characters (it comes from the disk) shown as '?'.
Text LabelForTree(const Text &label) {
  Text out;
  for (char16_t c : label) out += c < 0x20 || c == 0x7F ? u'?' : c;
  const size_t first = out.find_first_not_of(u' ');
  if (first == Text::npos) return Text();
  return out.substr(first, out.find_last_not_of(u' ') - first + 1);
}

// Every found drive at or below node, in tree order; a found drive's own folders are
// not entered.
void ForEachFoundDrive(CNode &node, const std::function<void(CFoundDriveNode &)> &visit) {
  if (auto *found = dynamic_cast<CFoundDriveNode *>(&node)) {
    visit(*found);
    return;
  }
  if (!node.IsPopulated()) return;
  for (CNode *child : node.Children()) ForEachFoundDrive(*child, visit);
}

}  // namespace

Text CFoundDriveNode::TreeLabel() {
  // The found partition's index, as the command line and the log count it.
  Text label = DecU(index_) + u":";
  const Text volume = LabelForTree(FromK(drive_->GetLabel()));
  if (!volume.empty()) label += u" " + volume;
  // The size a recovery gives back: the partition the boot sector describes.
  const u64 sectors = drive_->GetPartitionSectors();
  const u64 bytes = sectors == kNotSet ? drive_->GetTotalBytes() : sectors * drive_->GetBytesPerSector();
  label += Format(u" (%s, %s)", {FromK(FileSystemName(drive_->GetFileSystem())), ShortSizeText(bytes)});
  return label;
}

CFoundDriveNode *BestFoundDrive(CNode &node) {
  CFoundDriveNode *best = nullptr;
  ForEachFoundDrive(node, [&](CFoundDriveNode &found) {
    if (!best || found.Quality() > best->Quality()) best = &found;
  });
  return best;
}

CFoundDriveNode *RevealFoundDrives(CAppContext &ctx, CNode &node) {
  ForEachFoundDrive(node, [&](CFoundDriveNode &found) {
    // From the top down, so that each item is shown when its children open.
    std::vector<CNode *> above;
    for (CNode *up = found.Parent(); up; up = up->Parent()) above.push_back(up);
    for (auto it = above.rbegin(); it != above.rend(); ++it) ctx.tree.Expand(*it);
  });
  return BestFoundDrive(node);
}
