// BOOT.INI text from a volume: check it, then renumber with an arbitrary new order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kernel/editing/BootIni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  sBootIniState state;
  auto startOf = [](u8 rdisk, u8 index) -> u64 { return rdisk < 2 ? u64(index) * 1000 + 63 : kNotSet; };
  if (!CheckBootIniText(text, startOf, state)) return 0;
  if (state.entries.size() > kBootIniMaxEntries) __builtin_trap();
  auto positionOf = [size](u8, u64 start) { return int((start / 1000 + size) % 11) - 1; };
  const size_t before = state.text.size();
  (void)FixBootIniText(state, positionOf);
  if (state.text.size() != before) __builtin_trap();  // digits are replaced in place
  return 0;
}
