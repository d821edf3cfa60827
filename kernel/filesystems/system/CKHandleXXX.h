// The data of a regular file read through the system, opened on first read without
// following a symbolic link and without blocking on a special file.
#pragma once
#include <string>

#include "kernel/filesystems/CKHandle.h"

class CKHandleXXX : public CKHandle {
public:
  CKHandleXXX(u64 size, std::string path) : size_(size), path_(std::move(path)) {}
  ~CKHandleXXX() override;
  CKHandleXXX(const CKHandleXXX &) = delete;
  CKHandleXXX &operator=(const CKHandleXXX &) = delete;
  u16 Read(u64 offset, u32 count, void *buffer) override;

private:
  u64 size_;
  std::string path_;
  int fd_ = -1;
};
