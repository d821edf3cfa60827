// A byte buffer that starts on a page boundary. The system copies file and disk data
// into such a buffer several times faster than into one a few bytes past a boundary, so
// every large buffer that reads are made into is one of these.
#pragma once
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "kernel/core/KTypes.h"

class AlignedBytes {
public:
  static constexpr size_t kPage = 4096;

  AlignedBytes() = default;
  AlignedBytes(const AlignedBytes &) = delete;
  AlignedBytes &operator=(const AlignedBytes &) = delete;
  AlignedBytes(AlignedBytes &&o) noexcept { Swap(o); }
  AlignedBytes &operator=(AlignedBytes &&o) noexcept {
    if (this != &o) {
      Release();
      Swap(o);
    }
    return *this;
  }
  ~AlignedBytes() { Release(); }

  // Makes the buffer hold n zero bytes; false (and the buffer empty) when memory runs out.
  bool Assign(size_t n) {
    if (n > capacity_) {
      Release();
      size_t rounded = (n + kPage - 1) / kPage * kPage;
      data_ = static_cast<u8 *>(::operator new(rounded, std::align_val_t(kPage), std::nothrow));
      if (!data_) return false;
      capacity_ = rounded;
    }
    size_ = n;
    if (n) std::memset(data_, 0, n);
    return true;
  }

  u8 *data() { return data_; }
  const u8 *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  u8 &operator[](size_t i) { return data_[i]; }
  const u8 &operator[](size_t i) const { return data_[i]; }

private:
  void Release() {
    if (data_) ::operator delete(data_, std::align_val_t(kPage));
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  void Swap(AlignedBytes &o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
  }

  u8 *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
