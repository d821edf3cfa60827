/*
 * Turns the raw attribute bits, times, ids and validity bits of an entry into the cell texts, sort
 * keys and warnings that folder and file nodes show.
 */
#include "app/EntryText.h"

Text AttributeLetters(u32 a) {
  Text t;
  if (a & 0x1) t += u'R';
  if (a & 0x2) t += u'H';
  if (a & 0x4) t += u'S';
  if (a & 0x20) t += u'A';
  if (a & 0x800) t += u'C';
  if (a & 0x4000) t += u'E';
  return t;
}

Text AttributeSortKey(u32 a) {
  Text t;
  if (a & 0x2) t += u'H';
  if (a & 0x20) t += u'A';
  if (a & 0x4) t += u'S';
  if (a & 0x1) t += u'R';
  if (a & 0x800) t += u'C';
  if (a & 0x4000) t += u'E';
  return t;
}

Text DateCell(const sDateTime &t) { return t.year == 0 ? Text() : FromK(t.CalendarText()); }

// Id 0xFFFFFFFF reads as -1, the value IsOrphanFolderId() tests for; higher bits are ignored in
// both.
Text IdCell(u64 id) { return Dec(i64(i32(u32(id)))); }

bool IsOrphanFolderId(u64 id) { return u32(id) == 0xFFFFFFFFu; }

// Each matching bit overwrites the text before it, so the last match wins: validity 0x11 gives the
// file name warning, not the cluster one.
Text ValidityWarning(u8 validity, const Text &sharingPath) {
  Text text;
  auto see = [&](Text base) { return sharingPath.empty() ? base : base + u" See: " + sharingPath; };
  if (validity & 0x10) text = u"Object's first cluster number is invalid.";
  if (validity & 0x20) text = see(u"Object's first cluster is occupied by other file data.");
  if (validity & 0x40) text = see(u"Object's first cluster does not contain valid data for the beginning of a file.");
  if (validity & 0x01) text = u"Object's file name contains invalid symbols.";
  if (validity & 0x02) text = u"Object's attribute set contains invalid values.";
  return text;
}

int CompareTimes(const sDateTime &a, const sDateTime &b) {
  if (a.IsLaterThan(b)) return 1;
  if (b.IsLaterThan(a)) return -1;
  return 0;
}
