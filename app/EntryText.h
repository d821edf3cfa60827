// Texts of folder and file rows shared by the entry nodes.
#pragma once
#include "app/AppText.h"
#include "kernel/core/sDateTime.h"

// "R", "H", "S", "A", "C", "E" for the attribute bits, in that order.
Text AttributeLetters(u32 attributes);
// The attribute letters in the order H, A, S, R, C, E, for sorting.
Text AttributeSortKey(u32 attributes);
// The kernel's display form, empty when the year is 0.
Text DateCell(const sDateTime &t);
// The signed decimal value of the low 32 bits.
Text IdCell(u64 id);
bool IsOrphanFolderId(u64 id);
// The warning of an entry's validity bits; sharingPath names the other object.
Text ValidityWarning(u8 validity, const Text &sharingPath);
// Validity bits that make an entry suspicious (status warning, warning images).
inline constexpr u8 kValidityProblemBits = 0xF3;
int CompareTimes(const sDateTime &a, const sDateTime &b);
