// CMyEvents: what the application does with the kernel's callbacks: progress in the
// status bar, texts in the log, answers to questions, the I/O error dialog, the stop
// poll and the boot-sector decision. Called on the worker that runs the kernel.
#pragma once
#include <atomic>
#include <mutex>

#include "app/BootSectorCheck.h"
#include "app/LogView.h"
#include "app/Operations.h"
#include "kernel/core/Events.h"

class CMyEvents : public Events {
public:
  CMyEvents(COperations &ops, CLogView &log, UiPort &port, Prompter &prompter, FileChooser &chooser);

  void ShowStatus(const CKString &) override {}
  void EnterFolder(const CKString &) override {}
  void LeaveFolder() override {}
  void OperationStarted(u8 kind) override;
  u32 OperationEnded() override;
  void SetTitle(const CKString &text) override;
  void SetDetail(const CKString &text) override;
  void SetProgress(u32 first, u32 second) override;
  void SetTimes(i64 elapsedSeconds, i64 remainingSeconds, const CKString &text) override;
  int IsStopRequested() override;
  u32 Ask(u8 kind, const CKString &question, u32 answers) override;
  void Message(u8 kind, const CKString &text) override;
  u32 AskOnError(u8 kind, const CKString &text, u32 answers) override;
  void AskFileName(CKString &out, u8 kind, const CKString &prompt, const CKString &current) override;
  void AskText(CKString &out, const CKString &prompt, const CKString &current) override;
  void PartitionFound(u32 index, u8 event, u64 start, u64 sectors, u8 fileSystem, const CKString &name,
                      u8 quality) override;
  void FileFound(u64, u64, u64, const CKString &) override {}
  int ChooseBootSector(u8 kind, const tBYTES &primary, const tBYTES &copy, tBYTES &result) override;
  void OpeningFile(const CKString &) override {}

  // The Recover dialog's "Automatic" choice for boot-sector repair.
  void SetAutomaticBootSectors(bool on) { automatic_ = on; }
  u8 OperationKind() const { return kind_; }
  Text LastErrorText() const;

private:
  COperations &ops_;
  CLogView &log_;
  UiPort &port_;
  Prompter &prompter_;
  FileChooser &chooser_;
  std::atomic<u8> kind_{0};
  std::atomic<bool> automatic_{false};
  mutable std::mutex mutex_;
  Text lastError_;
  Text lastPrompt_, lastFileName_;
};
