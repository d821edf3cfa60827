/*
 * Wires the program's parts together, starts them and takes them down. The constructor gives the
 * parts references to one another through ctx_, Start fills the tree and makes its root the
 * current node, and Shutdown ends running work before the tree goes. The destructor calls Shutdown
 * as well, so its steps must bear being run twice.
 */
#include "app/Application.h"

#include "app/EnablingTable.h"
#include "app/KernelNodes.h"
#include "kernel/core/CKNotifier.h"

CApplication::CApplication(const sAppSeams &seams)
    : port_(seams.port),
      lock_(seams.lockFile),
      ui_(seams.port),
      ops_(lock_, seams.port, ui_, seams.runner),
      log_(seams.port, seams.clock),
      list_(seams.port, ops_),
      tree_(seams.port),
      events_(ops_, log_, seams.port, seams.prompter, seams.chooser),
      ctx_{ops_, log_, list_, tree_, ui_, seams.port, seams.prompter, seams.chooser, events_, seams.makeRoot, {}},
      explorer_(ctx_, seams.desktop) {
  // Set only here because it needs explorer_, which is built after ctx_; until then the function
  // is empty and must not be called.
  ctx_.applyCurrentEnabling = [this] { explorer_.ApplyCurrentEnabling(); };
}

CApplication::~CApplication() { Shutdown(); }

int CApplication::Start() {
  log_.ResetColumns();
  log_.LogInformation(Format(u"%s %s", {kProductName, kProductVersion}));
  ui_.SetInitialState();
  port_.SetStatusText(0, u"Ready");
  bool started = false;
  try {
    started = tree_.Initialise(ctx_);
  } catch (...) {
    ctx_.prompter.MessageBox({u"Unknown exception is thrown.", kProductName, eButtons::ok, eIcon::error, false});
    started = false;
  }
  if (!started) {
    log_.LogError(u"Unable to start the kernel: no device information is available.");
    return kStartFailed;
  }
  CRootNode *root = tree_.RootNode();
  explorer_.SetCurrentNode(root);
  root->ShowContents();
  root->ApplyEnabling();
  return 0;
}

void CApplication::Shutdown() {
  // No kernel object goes while a worker may still use it.
  ops_.BeginClosing();
  if (!ops_.IsIdle()) {
    ops_.RequestStop();
    port_.ProcessEventsUntil([this] { return ops_.IsIdle(); });
  }
  // Must follow the wait above, which keeps handling events so that the worker can finish.
  tree_.Clear();
  // The kernel root is gone: nothing may call back into this object any more.
  if (CKNotifier::Get().Registered() == &events_) CKNotifier::Get().Register(nullptr);
}
