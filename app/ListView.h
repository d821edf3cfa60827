// CListView: the model of the content list: the columns of the node whose contents
// are shown, one row per child, and the sort state of the column headers.
#pragma once
#include "app/DiskMap.h"
#include <mutex>
#include <vector>

#include "app/Columns.h"
#include "app/Seams.h"

class CNode;
class COperations;

struct sListRow {
  CNode *node = nullptr;
  u64 serial = 0;  // tells whether the node still lives (CNode::Resolve)
  int image = 0;
  std::vector<Text> texts;
};

class CListView {
public:
  CListView(UiPort &port, COperations &ops);

  // Shows this node's columns (kept when they are already shown) and no rows; resets
  // the sort state. With no node, one "Name" column.
  void SetColumns(CNode *node);
  // Nothing while the busy flag is set. Without notify the window hears of the new row
  // with the next change (showing many rows then costs one refresh, not one per row).
  void AddRow(CNode *node, bool notify = true);
  // Sorts by a column: the same column again reverses the order.
  void Sort(int column);
  // Drops the rows of nodes that are about to be deleted.
  void ForgetNode(CNode *node);
  void Clear();

  ColumnTable Columns() const;
  std::vector<sListRow> Rows() const;
  CNode *ShownNode() const;
  // The disk map of the shown node's device (empty when it stands on none).
  void SetDiskMap(sDiskMap map);
  sDiskMap DiskMap() const;
  int SortColumn() const { return sortColumn_; }
  bool SortAscending() const { return ascending_; }

private:
  UiPort &port_;
  COperations &ops_;
  mutable std::mutex mutex_;
  ColumnTable columns_;
  std::vector<sListRow> rows_;
  CNode *shown_ = nullptr;
  int sortColumn_ = -1;
  bool ascending_ = true;
  sDiskMap map_;
};
