#include "app/ResultMessages.h"

#include "app/LogView.h"
#include "kernel/editing/EditStatus.h"

void ShowResult(CAppContext &ctx, u8 code) {
  const Text text = T(EditStatusText(code));
  if (text.empty()) return;
  const bool warning = code == kEditNotReread;
  sMessageBox box{text, u"Tarnwell", eButtons::ok, warning ? eIcon::warning : eIcon::error, true};
  ctx.prompter.MessageBox(box);
  if (warning) ctx.log.LogWarning(text);
  else ctx.log.LogError(text);
}
