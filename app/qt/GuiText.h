// The command logic's texts as Qt strings and back.
#pragma once
#include <QString>

#include "app/AppText.h"

inline QString Q(const Text &text) {
  return QString::fromUtf16(text.data(), qsizetype(text.size()));
}
inline Text FromQ(const QString &text) {
  return Text(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
}
