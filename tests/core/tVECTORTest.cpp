/*
 * Checks the block-based vector and the callback-driven sort. The vector tests follow items
 * through growth, shrinking, removal and copying, and show that a bad index yields the default
 * item. The sort tests hand KSort positions only; the items live in a context that the compare and
 * swap callbacks reach through a void pointer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "kernel/core/tVECTOR.h"

namespace {

TEST(tVECTOR, OutOfRangeReadsYieldTheDefaultItem) {
  // The default is 7 so that a fallback can be told from a stored item or a zero. Index 2 with two
  // items is the first bad one, and removing there must leave the count alone.
  tVECTOR<u64> v(7);
  EXPECT_EQ(v.Get(0), 7u);
  EXPECT_EQ(v.Pop(), 7u);
  EXPECT_EQ(v.Count(), 0u);
  v.PushBack(1);
  v.PushBack(2);
  EXPECT_EQ(v.Get(2), 7u);
  EXPECT_EQ(v.RemoveAt(2), 7u);
  EXPECT_EQ(v.Count(), 2u);
  EXPECT_EQ(v.RemoveAt(1), 2u);
  EXPECT_EQ(v.Count(), 1u);
  EXPECT_EQ(v.Get(0), 1u);
}

TEST(tVECTOR, InstanceParameters) {
  // Step and block follow the item size: 1024 / 8 = 128 and 1048576 / 8 = 131072 for u64. Twelve
  // bytes give a step of 85 and a block of 87380, the largest multiple of 85 within 1048576 / 12.
  // Pointers get the figures of a 4-byte item.
  EXPECT_EQ(tVECTOR<int *>().GrowthStep(), 256);
  EXPECT_EQ(tVECTOR<int *>().BlockSize(), 262144u);
  EXPECT_EQ(tVECTOR<u64>().GrowthStep(), 128);
  EXPECT_EQ(tVECTOR<u64>().BlockSize(), 131072u);
  EXPECT_EQ(tBYTES().GrowthStep(), 1024);
  EXPECT_EQ(tBYTES().BlockSize(), 1048576u);
  struct Twelve {
    u32 a, b, c;
  };
  EXPECT_EQ(tVECTOR<Twelve>().GrowthStep(), 85);
  EXPECT_EQ(tVECTOR<Twelve>().BlockSize(), 87380u);
}

TEST(tVECTOR, GrowsInStepsWithinBlocksAndKeepsItemsInPlace) {
  tVECTOR<int *> v;
  int x = 0;
  for (int i = 0; i < 256; ++i) v.PushBack(&x);
  EXPECT_EQ(v.Capacity(), 256u);
  v.PushBack(&x);
  EXPECT_EQ(v.Capacity(), 512u);
  EXPECT_EQ(v.BlockCount(), 1u);

  tVECTOR<u64> big(0, 128, 1024);  // small blocks to reach the second one quickly
  std::vector<const u64 *> addresses;
  for (u64 i = 0; i < 1025; ++i) {
    big.PushBack(i);
    addresses.push_back(&big.At(u32(i)));
  }
  EXPECT_EQ(big.BlockCount(), 2u);
  // Item 1000 was stored once the first block had reached its full 1024 items, so this covers the
  // opening of a second block, not growth within one.
  EXPECT_EQ(&big.At(1000), addresses[1000]) << "items of a full block never move";
  for (u64 i = 0; i < 1025; ++i) ASSERT_EQ(big.Get(u32(i)), i);
}

TEST(tVECTOR, SecondBlockAtTheBlockSizePlusOne) {
  tVECTOR<int *> v;
  for (u32 i = 0; i < 262145; ++i) v.PushBack(nullptr);
  EXPECT_EQ(v.BlockCount(), 2u);
}

TEST(tVECTOR, SetCountKeepsBytesContiguousInOneBlock) {
  tBYTES b;
  ASSERT_EQ(b.SetCount(4096), 1);
  EXPECT_TRUE(b.IsContiguous());
  for (u32 i = 0; i < 4096; ++i) ASSERT_EQ(b.Get(i), 0);
  // Writing through the raw pointer is valid only because 4096 bytes fit in one block; across
  // blocks the items are not contiguous.
  b.Data()[4095] = 9;
  EXPECT_EQ(b.Get(4095), 9);
  // Shrinking leaves the 9 beyond the new end, and growing again must not bring it back.
  ASSERT_EQ(b.SetCount(10), 1);
  EXPECT_EQ(b.Count(), 10u);
  ASSERT_EQ(b.SetCount(4096), 1);
  EXPECT_EQ(b.Get(4095), 0) << "regrown items take the default";
}

TEST(tVECTOR, RemoveItemAndCopies) {
  int a = 1, c = 3;
  tVECTOR<int *> v;
  v.PushBack(&a);
  v.PushBack(&c);
  v.PushBack(&a);
  // Only the first match goes: a, c, a becomes c, a.
  EXPECT_TRUE(v.RemoveItem(&a));
  EXPECT_EQ(v.Count(), 2u);
  EXPECT_EQ(v.Get(0), &c);
  tVECTOR<int *> w = v;
  w.Clear();
  EXPECT_EQ(v.Count(), 2u);
}

// KSort receives this as an untyped pointer, so both callbacks must cast it back to exactly this
// type.
struct SortContext {
  std::vector<int> items;
  int swaps = 0;
};

i16 CompareInts(void *ctx, u32 i, u32 j) {
  auto &v = static_cast<SortContext *>(ctx)->items;
  return v[i] < v[j] ? -1 : (v[i] > v[j] ? 1 : 0);
}
// KSort sees no items itself, so its result is right only if this exchanges exactly the two
// positions it is given.
void SwapInts(void *ctx, u32 i, u32 j) {
  auto *c = static_cast<SortContext *>(ctx);
  std::swap(c->items[i], c->items[j]);
  ++c->swaps;
}

TEST(KSort, SortsAscendingAndDescendingThroughCallbacks) {
  // A fixed seed repeats the same input on each run, so a failure can be reproduced.
  std::mt19937 rng(42);
  for (int n : {1, 2, 5, 11, 12, 100, 1000, 5000}) {
    for (bool ascending : {true, false}) {
      SortContext ctx;
      ctx.items.resize(n);
      for (auto &x : ctx.items) x = int(rng() % 50);  // many equal items
      std::vector<int> expected = ctx.items;
      if (ascending) std::sort(expected.begin(), expected.end());
      else std::sort(expected.begin(), expected.end(), std::greater<int>());
      // Both bounds are inclusive, hence n - 1. A size of 0 must not be added to the list, since
      // u32(n - 1) would wrap to 4294967295.
      KSort(&ctx, 0, u32(n - 1), ascending, CompareInts, SwapInts);
      EXPECT_EQ(ctx.items, expected) << n << " " << ascending;
    }
  }
  SortContext sorted;
  sorted.items.resize(3000);
  std::iota(sorted.items.begin(), sorted.items.end(), 0);
  KSort(&sorted, 0, 2999, true, CompareInts, SwapInts);
  EXPECT_TRUE(std::is_sorted(sorted.items.begin(), sorted.items.end()));
}

TEST(KSort, SortsASubrangeOnly) {
  SortContext ctx;
  ctx.items = {9, 8, 7, 3, 2, 1, 0};
  // Positions 1 to 4 hold 8, 7, 3, 2 and become 2, 3, 7, 8; the 9 before them and the 1 and 0
  // after them must stay.
  KSort(&ctx, 1, 4, true, CompareInts, SwapInts);
  EXPECT_EQ(ctx.items, (std::vector<int>{9, 2, 3, 7, 8, 1, 0}));
}

}  // namespace
