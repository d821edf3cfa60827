// Text documents come from files anyone can edit: decoding and the section editor must
// survive any bytes.
#include <cstddef>
#include <cstdint>

#include "kernel/core/CKTextDoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= CKTextDoc::kMaxFileBytes) return 0;
  CKString text;
  u8 encoding = 0;
  if (CKTextDoc::Decode(data, size, text, encoding) != 0) return 0;
  CKTextDoc doc;
  doc.LoadText(text, encoding);
  const CKString section(u"IMAGE"), key(u"NAME");
  CKString value = doc.GetValue(section, key, CKTextDoc::kDefaultPattern);
  doc.SetValue(section, key, value, CKTextDoc::kDefaultPattern);
  CKString again = doc.GetValue(section, key, CKTextDoc::kDefaultPattern);
  if (value.Length() < 1000 && !(again == value)) __builtin_trap();
  doc.SetNumber(CKString(u"CHUNK1"), CKString(u"SIZE"), 42);
  return 0;
}
