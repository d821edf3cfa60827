/*
 * Creates raw images from the nodes of the tree and brings existing images in as devices. The
 * three CreateImage methods share one path: the window's parameters go to the kernel object, and
 * its result byte is turned into a log line and a yes or no. In the other direction, files given
 * as disks are sorted by their first bytes, and a description file is opened through the root.
 */
#include "app/ImageCommands.h"

#include <cctype>
#include <fstream>
#include <memory>

#include "app/AppText.h"
#include "app/KernelNodes.h"
#include "app/LogView.h"
#include "kernel/filesystems/DriveInterfaces.h"

sImageParams WindowImageParams(const std::string &fileName) {
  sImageParams params;
  params.fileName = CKString::FromUtf8(fileName);
  params.chunkBytes = 0x7FFFFFFF;
  params.options = kImageKeep;
  return params;
}

// The order matters: 3 and 33 also have bit 0 set, so they must be tested before it or they would
// read as "stopped". Bit 0 in turn goes before bit 2: 5 is reported as stopped, 4 as created with
// unreadable sectors.
std::u16string ImageResultText(u8 result, const std::u16string &name) {
  if (result == 3) return Format(u"The run to image lies outside %s.", {name});
  if (result == 33) return Format(u"Raw image of %s was not created.", {name});
  if (result & 1) return Format(u"Raw image of %s was stopped before its end.", {name});
  if (result & 4) return Format(u"Raw image of %s has been created; unreadable sectors are stored as zeros.", {name});
  return Format(u"Raw image of %s has been created.", {name});
}

// The image object is freed on every path; Close is reached only after a successful Open.
bool AddImageDevice(Root &root, const std::string &path) {
  std::unique_ptr<Image> image(root.GetImage());
  if (!image || image->Open(CKString::FromUtf8(path)) != 0) return false;
  image->Close(true);
  return true;
}

// Dropping zero bytes lets one comparison serve both encodings: 5B 00 50 00 becomes "[P". A file
// that cannot be read gives an empty text and counts as no description.
bool IsImageDescriptionFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  char head[64] = {};
  in.read(head, sizeof head);
  std::string text;
  // UTF-16 files have every other byte zero.
  for (std::streamsize i = 0; i < in.gcount(); ++i)
    if (head[i] != 0) text += head[i];
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) text.erase(0, 2);
  // The section name matches in any case; the cast keeps bytes above 0x7F from reaching toupper as
  // negative values.
  for (char &c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text.rfind("[PARAMS]", 0) == 0;
}

void SplitDisksAndImages(const std::vector<std::string> &disks, std::vector<std::string> &rawFiles,
                         std::vector<std::string> &images) {
  for (const std::string &disk : disks) (IsImageDescriptionFile(disk) ? images : rawFiles).push_back(disk);
}

namespace {
// True for a result without bit 0, so an image with unreadable sectors is logged as a warning but
// still counts as created.
bool LogResult(CAppContext &ctx, u8 result, const Text &name) {
  Text text = ImageResultText(result, name);
  if (result == 0)
    ctx.log.LogInformation(text);
  else if (result == 3 || result == 33 || (result & 1))
    ctx.log.LogError(text);
  else
    ctx.log.LogWarning(text);
  return (result & 1) == 0 && result != 3 && result != 33;
}
}  // namespace

bool CDeviceNode::CreateImage(const std::string &fileName) {
  return device_ && LogResult(ctx_, device_->CreateImage(WindowImageParams(fileName)), Name());
}

bool CPartNode::CreateImage(const std::string &fileName) {
  return part_ && LogResult(ctx_, part_->CreateImage(WindowImageParams(fileName)), Name());
}

bool CDriveNode::CreateImage(const std::string &fileName) {
  return drive_ && LogResult(ctx_, drive_->CreateImage(WindowImageParams(fileName)), Name());
}
