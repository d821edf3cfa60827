// Running a piece of window work on the user-interface thread. Workers never touch a
// widget: they hand the work to the thread that owns the window and, where the worker
// needs the outcome (a question, a tree item it is about to delete), wait for it.
#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

// Runs work on context's thread: at once when already there; otherwise queued, and with
// wait until it has run. Queued work is dropped when context is deleted first.
template <typename Work>
void RunOnUi(QObject *context, Work &&work, bool wait) {
  if (QThread::currentThread() == context->thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(context, std::forward<Work>(work),
                            wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

// Runs work on context's thread, waits, and returns its result.
template <typename Result, typename Work>
Result AskUi(QObject *context, Work &&work) {
  Result result{};
  RunOnUi(context, [&] { result = work(); }, true);
  return result;
}
