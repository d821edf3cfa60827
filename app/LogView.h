// CLogView: the activity log, newest entry first, with its de-duplication, Clear and
// Save. Writers on any thread are serialised; the window re-reads Entries().
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "app/AppIds.h"
#include "app/Seams.h"

struct sLogEntry {
  eLogKind kind = lkInformation;
  Text time;  // "MM/DD/YY hh:mm:ss"
  Text text;
};

struct sMenuItem;

class CLogView {
public:
  CLogView(UiPort &port, Clock &clock);

  void LogError(const Text &text) { Write(lkError, text); }
  void LogWarning(const Text &text) { Write(lkWarning, text); }
  void LogInformation(const Text &text) { Write(lkInformation, text); }
  void Write(eLogKind kind, const Text &text);

  // Clear Log: removes every entry; the remembered last text stays.
  void ResetColumns();
  std::vector<sLogEntry> Entries() const;  // newest first
  size_t Count() const;

  // Writes the log oldest first, one "K\tdate time\ttext" line per entry (UTF-8, CR LF),
  // through a temporary file renamed into place. Logs the outcome; true on success.
  bool SaveToFile(const std::string &path);
  // The Save Log command: asks for the file, then saves.
  void SaveLogCommand(FileChooser &chooser);
  void AddContextItems(std::vector<sMenuItem> &menu) const;

  static Text KindCaption(eLogKind kind);  // " Error", " Warning", " Information"
  static Text TimeText(const sDateTime &t);

private:
  UiPort &port_;
  Clock &clock_;
  mutable std::mutex mutex_;
  std::vector<sLogEntry> entries_;  // oldest first
  Text last_;
};
