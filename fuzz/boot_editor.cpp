// The boot-sector dialog's field table over arbitrary sectors and arbitrary edited
// texts, and the report's dump of arbitrary bytes: the fuzzer's bytes become the
// primary boot sector, its copy, the template and the texts typed into the fields.
// The editor and the dump writer are compiled into this target so that their code
// carries the fuzzer's coverage instrumentation.
#include <cstddef>
#include <cstdint>

#include "app/BootSectorEditor.cpp"
#include "kernel/interfaces/HardwareReport.h"

namespace {

tBYTES Take(const uint8_t *&data, size_t &size, size_t want) {
  tBYTES b;
  size_t n = size < want ? size : want;
  for (size_t i = 0; i < n; ++i) b.PushBack(data[i]);
  data += n;
  size -= n;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *all = data;
  const size_t total = size;
  tBYTES primary = Take(data, size, 512);
  tBYTES copy = Take(data, size, 512);
  tBYTES proposed = Take(data, size, 512);
  const u8 fs = ParseBootSector(proposed).fileSystem;
  BootFieldMarks(primary, fs, ~u64(0));
  BootFieldMarks(copy, fs, 0);
  std::array<Text, kBootFieldCount> texts = BootFieldTexts(primary, fs);
  // The rest of the input is typed into the fields, a few characters each.
  for (int f = 0; f < kBootFieldCount && size; ++f) {
    const size_t n = data[0] % 24;
    ++data;
    --size;
    texts[f].clear();
    for (size_t i = 0; i < n && size; ++i, ++data, --size) texts[f] += char16_t(data[0] < 128 ? data[0] : 0xD800 + data[0]);
  }
  int badRow = -1;
  tBYTES edited = primary;
  if (StoreBootFields(edited, fs, texts, badRow)) BootFieldTexts(edited, fs);
  SectorDumpText(all, total, 0, false, 0);
  return 0;
}
