/*
 * Keeps the rows, columns and sort state of the content list behind one mutex and tells the window
 * through the port when they change. SetColumns starts an empty list for a node, AddRow then fills
 * it and Sort reorders it. Each change leaves its locked block before calling ListChanged, because
 * a listener that reads Rows() or Columns() takes the same non-recursive mutex.
 */
#include "app/ListView.h"

#include <algorithm>

#include "app/Node.h"
#include "app/Operations.h"

CListView::CListView(UiPort &port, COperations &ops) : port_(port), ops_(ops), columns_(NoColumns()) {}

void CListView::SetColumns(CNode *node) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ColumnTable table = node ? node->Columns() : NoColumns();
    // Tables are told apart by the address of their data, not by their content.
    if (table.data() != columns_.data()) columns_ = table;
    rows_.clear();
    shown_ = node;
    sortColumn_ = -1;
    ascending_ = true;
  }
  port_.ListChanged(*this);
}

void CListView::AddRow(CNode *node, bool notify) {
  if (ops_.IsBusy() || !node) return;
  sListRow row;
  row.node = node;
  row.serial = node->Serial();
  row.image = node->ImageIndex();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (size_t i = 0; i < columns_.size(); ++i) row.texts.push_back(node->ColumnText(int(i)));
    rows_.push_back(std::move(row));
  }
  if (notify) port_.ListChanged(*this);
}

void CListView::Sort(int column) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // From the start state (-1, ascending), Sort(2) gives ascending, a second Sort(2) descending,
    // and Sort(0) ascending again.
    ascending_ = column == sortColumn_ ? !ascending_ : true;
    sortColumn_ = column;
    bool ascending = ascending_;
    auto before = [&](const sListRow &a, const sListRow &b) {
      int c = a.node->Compare(*b.node, column);
      // Equal rows answer false in both directions, as a strict ordering must, so the stable sort
      // keeps their order.
      return ascending ? c < 0 : c > 0;
    };
    // Rows come in the kernel's name order: sorting by name then only has to confirm it.
    if (!std::is_sorted(rows_.begin(), rows_.end(), before)) std::stable_sort(rows_.begin(), rows_.end(), before);
  }
  port_.ListChanged(*this);
}

void CListView::ForgetNode(CNode *node) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::remove_if(rows_.begin(), rows_.end(), [&](const sListRow &r) { return r.node == node; });
    // Taken before the erase, which invalidates the iterator.
    changed = it != rows_.end() || shown_ == node;
    rows_.erase(it, rows_.end());
    if (shown_ == node) {
      shown_ = nullptr;
      rows_.clear();
    }
  }
  if (changed) port_.ListChanged(*this);
}

void CListView::Clear() { SetColumns(nullptr); }

ColumnTable CListView::Columns() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return columns_;
}

std::vector<sListRow> CListView::Rows() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return rows_;
}

CNode *CListView::ShownNode() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return shown_;
}

void CListView::SetDiskMap(sDiskMap map) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    map_ = std::move(map);
  }
  port_.ListChanged(*this);
}

sDiskMap CListView::DiskMap() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return map_;
}
