// The kernel's growable array in blocks. Items never move once stored, so pointers to
// them stay valid while items are added; a read out of range yields the default item.
#pragma once
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "kernel/core/KTypes.h"

template <typename T>
struct tVectorParams {
  // Pointer items: step 256, blocks of 262,144; 64-bit items: 128 / 131,072;
  // 12-byte records: 85 / 87,380; bytes: 1024 / 1,048,576; others about 1 MB a block.
  static constexpr u32 Step() {
    if constexpr (sizeof(T) == 1) return 1024;
    else if constexpr (sizeof(T) == 8 && !std::is_pointer_v<T>) return 128;
    else if constexpr (std::is_pointer_v<T>) return 256;
    else if constexpr (sizeof(T) == 12) return 85;
    else return Block() < 64 ? Block() : 64;
  }
  static constexpr u32 Block() {
    if constexpr (sizeof(T) == 1) return 1048576;
    else if constexpr (sizeof(T) == 8 && !std::is_pointer_v<T>) return 131072;
    else if constexpr (std::is_pointer_v<T>) return 262144;
    else if constexpr (sizeof(T) == 12) return 87380;
    else {
      u32 b = u32((1u << 20) / sizeof(T));
      b = b < 64 ? 64 : b;
      return b - b % 64;
    }
  }
};

template <typename T>
class tVECTOR {
public:
  explicit tVECTOR(T defaultItem = T(), u16 step = tVectorParams<T>::Step(), u32 blockSize = tVectorParams<T>::Block())
      : default_(defaultItem), step_(step ? step : 1), block_(blockSize < step_ ? step_ : blockSize - blockSize % step_) {}
  tVECTOR(const tVECTOR &o) : default_(o.default_), step_(o.step_), block_(o.block_) { CopyFrom(o); }
  tVECTOR &operator=(const tVECTOR &o) {
    if (this != &o) {
      Clear();
      default_ = o.default_;
      step_ = o.step_;
      block_ = o.block_;
      CopyFrom(o);
    }
    return *this;
  }
  tVECTOR(tVECTOR &&o) noexcept { Swap(o); }
  tVECTOR &operator=(tVECTOR &&o) noexcept {
    if (this != &o) {
      Clear();
      Swap(o);
    }
    return *this;
  }
  virtual ~tVECTOR() { Clear(); }

  // 1 on success, 0 when memory could not be obtained (the vector is then unchanged).
  int PushBack(const T &item) {
    if (count_ == capacity_ && !Grow()) return 0;
    *Slot(count_) = item;
    ++count_;
    return 1;
  }
  T Get(u32 index) const { return index < count_ ? *Slot(index) : default_; }
  void Set(u32 index, const T &item) {
    if (index < count_) *Slot(index) = item;
  }
  // Direct access for callers that have checked the index.
  T &At(u32 index) { return *Slot(index); }
  const T &At(u32 index) const { return *Slot(index); }
  T Pop() {
    if (count_ == 0) return default_;
    --count_;
    T item = *Slot(count_);
    *Slot(count_) = default_;
    return item;
  }
  T RemoveAt(u32 index) {
    if (index >= count_) return default_;
    T item = *Slot(index);
    for (u32 i = index; i + 1 < count_; ++i) *Slot(i) = *Slot(i + 1);
    --count_;
    *Slot(count_) = default_;
    return item;
  }
  bool RemoveItem(const T &item) {
    for (u32 i = 0; i < count_; ++i) {
      if (*Slot(i) == item) {
        RemoveAt(i);
        return true;
      }
    }
    return false;
  }
  void Clear() {
    for (u32 b = 0; b < blockCount_; ++b) {
      u32 n = BlockCapacity(b);
      for (u32 i = 0; i < n; ++i) blocks_[b][i].~T();
      std::free(blocks_[b]);
    }
    std::free(blocks_);
    blocks_ = nullptr;
    blockCount_ = 0;
    lastAlloc_ = 0;
    count_ = capacity_ = 0;
  }
  u32 Count() const { return count_; }
  u32 Capacity() const { return capacity_; }
  u16 GrowthStep() const { return step_; }
  u32 BlockSize() const { return block_; }
  u32 BlockCount() const { return blockCount_; }

  // Grows (new items take the default item) or shrinks the count. 1 on success.
  int SetCount(u32 n) {
    while (capacity_ < n) {
      if (!Grow()) return 0;
    }
    for (u32 i = count_; i < n; ++i) *Slot(i) = default_;
    for (u32 i = n; i < count_; ++i) *Slot(i) = default_;
    count_ = n;
    return 1;
  }
  // The items are contiguous only while they fit in the first block.
  bool IsContiguous() const { return count_ <= block_; }
  T *Data() { return blockCount_ ? blocks_[0] : nullptr; }
  const T *Data() const { return blockCount_ ? blocks_[0] : nullptr; }

private:
  // Storage of 64 KiB and more starts on a page boundary: disk and file data are read
  // straight into it, and the system copies into such memory several times faster than
  // into memory a few bytes past a boundary. (std::free releases either kind.)
  static T *Allocate(u32 items) {
    constexpr size_t kPage = 4096;
    const size_t bytes = sizeof(T) * size_t(items);
    if (bytes < 16 * kPage) return static_cast<T *>(std::malloc(bytes));
    return static_cast<T *>(std::aligned_alloc(kPage, (bytes + kPage - 1) / kPage * kPage));
  }
  T *Slot(u32 i) const { return &blocks_[i / block_][i % block_]; }
  u32 BlockCapacity(u32 b) const { return b + 1 < blockCount_ ? block_ : lastAlloc_; }
  // The last block's storage grows geometrically underneath the stated capacity, so
  // filling a block costs linear time; full blocks never move.
  bool Grow() {
    if (capacity_ > u32(0xFFFFFFFF) - step_) return false;
    if (capacity_ % block_ != 0) {
      u32 b = blockCount_ - 1;
      u32 used = capacity_ - b * block_;
      u32 need = used + step_;
      if (need > lastAlloc_) {
        u32 grown = lastAlloc_ > block_ / 2 ? block_ : lastAlloc_ * 2;
        if (grown < need) grown = need;
        T *nb = Allocate(grown);
        if (!nb) return false;
        for (u32 i = 0; i < lastAlloc_; ++i) {
          new (&nb[i]) T(std::move(blocks_[b][i]));
          blocks_[b][i].~T();
        }
        for (u32 i = lastAlloc_; i < grown; ++i) new (&nb[i]) T(default_);
        std::free(blocks_[b]);
        blocks_[b] = nb;
        lastAlloc_ = grown;
      }
    } else {
      T **nt = static_cast<T **>(std::malloc(sizeof(T *) * (blockCount_ + 1)));
      if (!nt) return false;
      T *nb = Allocate(step_);
      if (!nb) {
        std::free(nt);
        return false;
      }
      for (u32 i = 0; i < step_; ++i) new (&nb[i]) T(default_);
      for (u32 i = 0; i < blockCount_; ++i) nt[i] = blocks_[i];
      nt[blockCount_] = nb;
      std::free(blocks_);
      blocks_ = nt;
      ++blockCount_;
      lastAlloc_ = step_;
    }
    capacity_ += step_;
    return true;
  }
  void CopyFrom(const tVECTOR &o) {
    for (u32 i = 0; i < o.count_; ++i) PushBack(o.At(i));
  }
  void Swap(tVECTOR &o) {
    std::swap(default_, o.default_);
    std::swap(step_, o.step_);
    std::swap(block_, o.block_);
    std::swap(blocks_, o.blocks_);
    std::swap(blockCount_, o.blockCount_);
    std::swap(count_, o.count_);
    std::swap(capacity_, o.capacity_);
    std::swap(lastAlloc_, o.lastAlloc_);
  }

  T default_{};
  u16 step_ = 1;
  u32 block_ = 1;
  T **blocks_ = nullptr;
  u32 blockCount_ = 0;
  u32 count_ = 0;
  u32 capacity_ = 0;
  u32 lastAlloc_ = 0;  // items allocated in the last block (at least its share of the capacity)
};

using tBYTES = tVECTOR<u8>;

// Non-recursive quicksort through callbacks only; compare returns negative, zero or positive.
using tSortCompare = i16 (*)(void *context, u32 i, u32 j);
using tSortSwap = void (*)(void *context, u32 i, u32 j);
void KSort(void *context, u32 first, u32 last, bool ascending, tSortCompare compare, tSortSwap swap);
