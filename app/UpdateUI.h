// CUpdateUI: the enabling of toolbar buttons and main-menu items. It remembers the
// state it set, so that the logic (and tests) can ask what a command looks like.
#pragma once
#include <map>
#include <mutex>

#include "app/Seams.h"

class CUpdateUI {
public:
  explicit CUpdateUI(UiPort &port);
  void Enable(u32 id);
  void Disable(u32 id);
  void SetTip(u32 id, const Text &tip) { port_.SetCommandTip(id, tip); }
  void CheckRadio(u32 first, u32 last, u32 id);
  bool IsEnabled(u32 id) const;
  u32 CheckedRadio(u32 first) const;  // 0 when none was checked in the range
  // The state at start: every toolbar command disabled except About.
  void SetInitialState();

private:
  void Set(u32 id, eCommandState state);
  UiPort &port_;
  mutable std::mutex mutex_;
  std::map<u32, eCommandState> states_;
  std::map<u32, u32> radios_;
};
