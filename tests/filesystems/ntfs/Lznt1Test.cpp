#include <gtest/gtest.h>

#include <vector>

#include "kernel/filesystems/ntfs/Lznt1.h"

namespace {

std::vector<u8> Decode(const std::vector<u8> &in, size_t outSize, bool &ok) {
  std::vector<u8> out(outSize, 0xEE);
  size_t produced = 0;
  ok = Lznt1Decompress(ByteView(in.data(), in.size()), out.data(), out.size(), produced);
  return out;
}

TEST(Lznt1, LiteralsBackReferencesStoredChunksAndDamage) {
  bool ok = false;
  // "abc" then a back-reference of 6 bytes to offset 3: "abcabcabc".
  // Token: position 3 uses 4 offset bits: offset-1 = 2, length-3 = 3 -> 0x2003.
  std::vector<u8> chunk = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20};
  std::vector<u8> out = Decode(chunk, 4096, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 9), "abcabcabc");
  EXPECT_EQ(out[9], 0);

  // A stored chunk of 4096 bytes (header 0x3FFF) followed by a compressed one.
  std::vector<u8> stored = {0xFF, 0x3F};
  for (int i = 0; i < 4096; ++i) stored.push_back(u8(i * 7));
  stored.insert(stored.end(), chunk.begin(), chunk.end());
  out = Decode(stored, 8192, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out[4095], u8(4095 * 7));
  EXPECT_EQ(std::string(out.begin() + 4096, out.begin() + 4105), "abcabcabc");

  struct Bad {
    const char *what;
    std::vector<u8> bytes;
  } bad[] = {
      {"reference before the start", {0x02, 0xB0, 0x01, 0x00, 0x00}},
      {"reference too far back", {0x03, 0xB0, 0x02, 'a', 0x00, 0x30}},
      {"chunk past the input", {0x40, 0xB0, 0x00, 'a'}},
      {"token cut short", {0x01, 0xB0, 0x01, 0x00}},
  };
  for (const Bad &b : bad) {
    Decode(b.bytes, 4096, ok);
    EXPECT_FALSE(ok) << b.what;
  }
  // Output smaller than the chunk: the copy stops at the end, nothing overflows.
  out = Decode(chunk, 5, ok);
  EXPECT_FALSE(ok);
}

}  // namespace
