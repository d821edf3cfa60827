// The callback interface the application implements; the kernel holds one registered
// instance (through CKNotifier) and never deletes it. Every call is made on the thread
// that runs the kernel operation.
#pragma once
#include "kernel/core/CKString.h"
#include "kernel/core/tVECTOR.h"

class Events {
public:
  virtual ~Events() = default;
  virtual void ShowStatus(const CKString &text) = 0;
  virtual void EnterFolder(const CKString &path) = 0;
  virtual void LeaveFolder() = 0;
  virtual void OperationStarted(u8 kind) = 0;
  virtual u32 OperationEnded() = 0;
  virtual void SetTitle(const CKString &text) = 0;
  virtual void SetDetail(const CKString &text) = 0;
  virtual void SetProgress(u32 first, u32 second) = 0;  // per mille each
  virtual void SetTimes(i64 elapsedSeconds, i64 remainingSeconds, const CKString &text) = 0;
  virtual int IsStopRequested() = 0;
  virtual u32 Ask(u8 kind, const CKString &question, u32 answers) = 0;
  virtual void Message(u8 kind, const CKString &text) = 0;
  virtual u32 AskOnError(u8 kind, const CKString &text, u32 answers) = 0;
  virtual void AskFileName(CKString &out, u8 kind, const CKString &prompt, const CKString &current) = 0;
  virtual void AskText(CKString &out, const CKString &prompt, const CKString &current) = 0;
  virtual void PartitionFound(u32 index, u8 event, u64 start, u64 sectors, u8 fileSystem, const CKString &name,
                              u8 quality) = 0;
  virtual void FileFound(u64 typeKey, u64 start, u64 size, const CKString &name) = 0;
  virtual int ChooseBootSector(u8 kind, const tBYTES &primary, const tBYTES &copy, tBYTES &result) = 0;
  virtual void OpeningFile(const CKString &name) = 0;
};

// An Events that answers everything with its defaults: no stop, OK to every question.
// Useful as a base for callers that care about a few operations only.
class NullEvents : public Events {
public:
  void ShowStatus(const CKString &) override {}
  void EnterFolder(const CKString &) override {}
  void LeaveFolder() override {}
  void OperationStarted(u8) override {}
  u32 OperationEnded() override { return 0; }
  void SetTitle(const CKString &) override {}
  void SetDetail(const CKString &) override {}
  void SetProgress(u32, u32) override {}
  void SetTimes(i64, i64, const CKString &) override {}
  int IsStopRequested() override { return 0; }
  u32 Ask(u8, const CKString &, u32) override { return 0; }
  void Message(u8, const CKString &) override {}
  u32 AskOnError(u8, const CKString &, u32) override { return 0; }
  void AskFileName(CKString &out, u8, const CKString &, const CKString &) override { out = CKString(); }
  void AskText(CKString &out, const CKString &, const CKString &) override { out = CKString(); }
  void PartitionFound(u32, u8, u64, u64, u8, const CKString &, u8) override {}
  void FileFound(u64, u64, u64, const CKString &) override {}
  int ChooseBootSector(u8, const tBYTES &, const tBYTES &, tBYTES &) override { return 0; }
  void OpeningFile(const CKString &) override {}
};
