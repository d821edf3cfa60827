/*
 * Turns an edit status code into one text for both the message box and the log, adding the
 * device's write failure reason when a device is given.
 */
#include "app/ResultMessages.h"

#include "app/LogView.h"
#include "kernel/editing/EditStatus.h"

std::string WithDeviceWriteFailure(const std::string &text, u8 code, Device &device) {
  CKString reason;
  device.GetLastWriteFailure(reason);
  return WithWriteFailureReason(text, code, reason.ToUtf8());
}

void ShowResult(CAppContext &ctx, u8 code, Device *device) {
  const std::string words = EditStatusText(code);
  const Text text = T(device && !words.empty() ? WithDeviceWriteFailure(words, code, *device) : words);
  // Codes without words arrive here empty, with no reason added.
  if (text.empty()) return;
  const bool warning = code == kEditNotReread;
  sMessageBox box{text, u"Tarnwell", eButtons::ok, warning ? eIcon::warning : eIcon::error, true};
  ctx.prompter.MessageBox(box);
  if (warning) ctx.log.LogWarning(text);
  else ctx.log.LogError(text);
}
