// The boot-sector fields, validity test, repair decision and the dialog's field table
// over arbitrary sectors: the fuzzer's bytes become the primary boot sector, its copy,
// the proposed template and the texts typed into the fields; the whole input is also
// dumped as the hardware report dumps sectors. The parser and the editor are compiled
// into this target (rather than linked from the application library) so that their
// code carries the fuzzer's coverage instrumentation.
#include <cstddef>
#include <cstdint>

#include "app/BootSectorCheck.cpp"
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
  sBootSectorFields f = ParseBootSector(primary);
  IsValidBootSector(primary, f.totalSectors);
  IsValidBootSector(copy, ~u64(0));
  sBootSectorDialog state = AnalyseBootSectors(primary, copy, proposed);
  PresetBootAction(state);
  const u8 fs = f.fileSystem;
  BootFieldMarks(primary, fs, ~u64(0));
  BootFieldMarks(copy, fs, 0);
  std::array<Text, kBootFieldCount> texts = BootFieldTexts(primary, fs);
  // The rest of the input is typed into the fields, a few characters each.
  for (int field = 0; field < kBootFieldCount && size; ++field) {
    const size_t n = data[0] % 24;
    ++data;
    --size;
    texts[field].clear();
    for (size_t i = 0; i < n && size; ++i, ++data, --size)
      texts[field] += char16_t(data[0] < 128 ? data[0] : 0xD800 + data[0]);
  }
  int badRow = -1;
  tBYTES edited = primary;
  if (StoreBootFields(edited, fs, texts, badRow)) BootFieldTexts(edited, fs);
  SectorDumpText(all, total, 0, false, 0);
  return 0;
}
