/*
 * Sorts items it never touches directly: the caller's compare and swap work on indexes, and both
 * bounds are inclusive. KSort partitions ranges with an explicit stack instead of recursion and
 * leaves short ranges to SelectionSort. Equal items may change their order.
 */
#include "kernel/core/tVECTOR.h"

namespace {

struct Range {
  u32 first, last;
};

// Finishes a short range by repeatedly selecting its extreme item.
void SelectionSort(void *ctx, u32 first, u32 last, int sign, tSortCompare compare, tSortSwap swap) {
  for (u32 i = first; i < last; ++i) {
    u32 best = i;
    for (u32 j = i + 1; j <= last; ++j) {
      if (sign * compare(ctx, j, best) < 0) best = j;
    }
    if (best != i) swap(ctx, i, best);
  }
}

}  // namespace

void KSort(void *ctx, u32 first, u32 last, bool ascending, tSortCompare compare, tSortSwap swap) {
  if (!compare || !swap || last <= first) return;
  // Descending order only flips the sign of each comparison.
  const int sign = ascending ? 1 : -1;
  Range stack[32];
  int top = 0;
  stack[top++] = {first, last};
  while (top > 0) {
    Range r = stack[--top];
    while (r.last > r.first) {
      // Covers up to 11 items, since last is inclusive.
      if (r.last - r.first <= 10) {
        SelectionSort(ctx, r.first, r.last, sign, compare, swap);
        break;
      }
      u32 pivot = r.first + (r.last - r.first) / 2;
      u32 i = r.first, j = r.last;
      while (i <= j) {
        while (sign * compare(ctx, i, pivot) < 0) ++i;
        while (sign * compare(ctx, j, pivot) > 0) --j;
        if (i <= j) {
          if (i != j) {
            swap(ctx, i, j);
            // The pivot is known by index only, so it must follow its item: with pivot 10,
            // swapping 3 and 10 makes it 3.
            if (pivot == i) pivot = j;
            else if (pivot == j) pivot = i;
          }
          ++i;
          // j is unsigned; decrementing it at 0 would wrap to the largest index.
          if (j == 0) break;
          --j;
        }
      }
      // Push the larger part, go on with the smaller one: the stack stays shallow.
      Range left{r.first, j}, right{i, r.last};
      bool leftValid = j > r.first && j != u32(-1), rightValid = i < r.last;
      if (!leftValid && !rightValid) break;
      if (!leftValid) {
        r = right;
        continue;
      }
      if (!rightValid) {
        r = left;
        continue;
      }
      bool leftLarger = (left.last - left.first) > (right.last - right.first);
      if (top < 32) {
        stack[top++] = leftLarger ? left : right;
        r = leftLarger ? right : left;
      } else {
        SelectionSort(ctx, r.first, r.last, sign, compare, swap);
        break;
      }
    }
  }
}
