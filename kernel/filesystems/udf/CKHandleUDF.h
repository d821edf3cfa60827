// The data stream of a UDF entry: its pieces, mapped once when the handle is opened.
#pragma once
#include <vector>

#include "kernel/filesystems/CKHandle.h"
#include "kernel/filesystems/udf/UdfVolume.h"

class CKDriveUDF;

class CKHandleUDF : public CKHandle {
public:
  CKHandleUDF(CKDriveUDF &drive, sUdfStream stream);
  u16 Read(u64 offset, u32 count, void *buffer) override;

  const std::vector<sUdfRun> &Runs() const { return runs_; }
  // True when the pieces cover the whole size.
  bool Complete() const { return complete_; }

private:
  CKDriveUDF &drive_;
  sUdfStream stream_;
  std::vector<sUdfRun> runs_;
  bool complete_ = false;
};
