#include "app/CopyToCommand.h"

#include "app/AppIds.h"
#include "app/AppText.h"
#include "app/CopyFlow.h"
#include "app/KernelNodes.h"
#include "app/LogView.h"
#include "app/Node.h"
#include "app/Operations.h"

namespace {

// The drive node a node belongs to (itself for a drive), or null.
CNode *DriveNodeOf(CNode &node) {
  for (CNode *up = &node; up; up = up->Parent())
    if (up->Kind() == nkDrive) return up;
  return nullptr;
}

}  // namespace

bool CanCopyOut(CNode &node) {
  const int kind = node.Kind();
  return kind == nkFile || kind == nkFolder || kind == nkDrive;
}

void CopyNodeOut(CAppContext &ctx, CNode &node, const std::string &folder) {
  std::string error;
  if (!PrepareCopyTarget(folder, error)) {
    ctx.log.LogError(FromK(CKString::FromUtf8(error)));
    return;
  }
  CNode *driveNode = DriveNodeOf(node);
  sCopyOptions options;
  options.includeDeleted = driveNode && driveNode->DisplayMode() != cmdShowExisting;

  // The wrappers the tree holds are lent; a drive's root wrapper is made here.
  std::unique_ptr<Folder> root;
  sCopyItem item;
  if (File *file = node.FileObject()) {
    item.file = file;
  } else if (Folder *f = node.FolderObject()) {
    item.folder = f;
  } else if (auto *drive = dynamic_cast<CDriveNode *>(&node); drive && drive->KernelObject()) {
    root.reset(drive->KernelObject()->GetRootFolder());
    item.folder = root.get();
  }
  if (!item.file && !item.folder) {
    ctx.log.LogError(u"Nothing to copy: the drive has no root folder.");
    return;
  }
  std::vector<sCopyItem> items{item};
  // The stop button reaches the kernel while the views stay usable.
  ctx.ops.SetListOperation(true);
  const sCopySummary summary = CopyItems(items, folder, options, CKString(node.Name()));
  ctx.ops.SetListOperation(false);
  const Text line = FromK(CopySummaryLine(summary));
  if (summary.unreadable || summary.stopped) ctx.log.LogWarning(line);
  else ctx.log.LogInformation(line);
}
