// The master boot record with its chain of extended boot records: the format every
// partitioned disk falls back to.
#pragma once
#include "kernel/devices/TableFormat.h"

class CKMbrTableFormat : public CKTableFormat {
public:
  const char *Name() const override { return "mbr"; }
  int Claim(const CKDevice &device, ByteView sector0) const override;
  sTableRead Read(CKDevice &device, ByteView sector0, tPartInfoList &entries) const override;
};
