/*
 * Collects log entries oldest first under a mutex, hands them out newest first, and saves them as
 * text. Every message goes through Write, which drops a repeat, stamps the local time and notifies
 * the port once the lock is released. SaveToFile works on a copy and reports its own outcome
 * through the same log, so it must not hold the mutex at that point.
 */
#include "app/LogView.h"

#include <cstdio>
#include <filesystem>

#include "app/ContextMenu.h"

namespace {
constexpr size_t kMaxSavedCaption = 127;
constexpr size_t kMaxSavedText = 1023;

Text Two(unsigned v) {
  // Two digits and the terminator always fit, since v % 100 is at most 99: the year 2024 becomes
  // "24".
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return T(buf);
}
}  // namespace

CLogView::CLogView(UiPort &port, Clock &clock) : port_(port), clock_(clock) {}

Text CLogView::KindCaption(eLogKind kind) {
  switch (kind) {
    case lkError: return u" Error";
    case lkWarning: return u" Warning";
    default: return u" Information";
  }
}

Text CLogView::TimeText(const sDateTime &t) {
  return Two(t.month) + u"/" + Two(t.day) + u"/" + Two(t.year) + u" " + Two(t.hour) + u":" + Two(t.minute) + u":" +
         Two(t.second);
}

void CLogView::Write(eLogKind kind, const Text &text) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only the text counts, not the kind, and only against the last one written: A, A, B, A leaves
    // A, B, A.
    if (text == last_) return;
    last_ = text;
    entries_.push_back({kind, TimeText(clock_.LocalNow()), text});
  }
  port_.LogChanged(*this);
}

void CLogView::ResetColumns() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.clear();
  }
  port_.LogChanged(*this);
}

std::vector<sLogEntry> CLogView::Entries() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return {entries_.rbegin(), entries_.rend()};
}

size_t CLogView::Count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_.size();
}

bool CLogView::SaveToFile(const std::string &path) {
  std::vector<sLogEntry> oldestFirst;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Copied so that slow file writes do not hold up threads that log meanwhile.
    oldestFirst = entries_;
  }
  std::string temporary = path + ".tmp";
  std::FILE *file = std::fopen(temporary.c_str(), "wb");
  if (!file) {
    LogError(u"Unable to create a log file");
    return false;
  }
  bool ok = true;
  for (const sLogEntry &entry : oldestFirst) {
    Text caption = KindCaption(entry.kind).substr(0, kMaxSavedCaption);
    std::string line;
    line += char(caption.size() > 1 ? caption[1] : u'I');
    // The captions start with a space, so index 1 is the letter: E, W or I.
    line += '\t';
    line += ToUtf8(entry.time.substr(0, kMaxSavedCaption));
    line += '\t';
    line += ToUtf8(entry.text.substr(0, kMaxSavedText));
    line += "\r\n";
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) ok = false;
  }
  // Buffered data may fail to reach the file only here or in fclose, so both results count.
  if (std::fflush(file) != 0) ok = false;
  if (std::fclose(file) != 0) ok = false;
  std::error_code ec;
  if (ok) {
    // An existing log at path stays untouched until the new one is completely written.
    std::filesystem::rename(temporary, path, ec);
    ok = !ec;
  }
  if (!ok) {
    std::filesystem::remove(temporary, ec);
    LogError(Format(u"Unable to write the log file %s", {T(path)}));
    return false;
  }
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  LogInformation(Format(u"Log file has been saved to %s", {T(ec ? path : full.string())}));
  return true;
}

void CLogView::SaveLogCommand(FileChooser &chooser) {
  sFileDialog dialog;
  dialog.title = u"Save a Log File";
  dialog.initialName = u"RECOVERY.LOG";
  dialog.filterDescription = u"Log Files (*.LOG)";
  dialog.filterPattern = u"*.LOG";
  dialog.defaultExtension = u"LOG";
  dialog.owned = false;
  std::string path = chooser.SaveFile(dialog);
  if (path.empty()) return;
  SaveToFile(path);
}

void CLogView::AddContextItems(std::vector<sMenuItem> &menu) const {
  InsertSeparator(menu);
  InsertItem(menu, cmdClearLog, u"Clear Log");
  InsertItem(menu, cmdSaveLog, u"Save Log");
}
