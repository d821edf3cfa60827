/*
 * Records each command state and radio choice under a mutex and passes it on to the port, so
 * queries are answered from the record without asking the window.
 */
#include "app/UpdateUI.h"

#include "app/AppIds.h"

CUpdateUI::CUpdateUI(UiPort &port) : port_(port) {}

void CUpdateUI::Set(u32 id, eCommandState state) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    states_[id] = state;
  }
  // Called after the lock is released: std::mutex is not recursive, so a port calling back into
  // IsEnabled would otherwise deadlock.
  port_.SetCommandState(id, state);
}

void CUpdateUI::Enable(u32 id) { Set(id, eCommandState::enabled); }
void CUpdateUI::Disable(u32 id) { Set(id, eCommandState::disabled); }

void CUpdateUI::CheckRadio(u32 first, u32 last, u32 id) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The range's first id is the key.
    radios_[first] = id;
  }
  port_.CheckRadio(first, last, id);
}

bool CUpdateUI::IsEnabled(u32 id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = states_.find(id);
  return it != states_.end() && it->second == eCommandState::enabled;
}

u32 CUpdateUI::CheckedRadio(u32 first) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = radios_.find(first);
  return it == radios_.end() ? 0 : it->second;
}

void CUpdateUI::SetInitialState() {
  for (u32 id : {cmdQuickScan, cmdSuperScan, cmdStop, cmdRecover, cmdCreateImage, cmdProperties, cmdCopyTo}) Disable(id);
  Enable(cmdAbout);
}
