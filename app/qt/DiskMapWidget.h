// The disk map above the content list: the selected disk drawn to scale, coloured by
// file system, found partitions hatched on a row of their own; a click selects the node.
#pragma once
#include <QWidget>

#include "app/DiskMap.h"

class CDiskMapWidget : public QWidget {
  Q_OBJECT
public:
  explicit CDiskMapWidget(QWidget *parent = nullptr);
  void SetMap(sDiskMap map);
  const sDiskMap &Map() const { return map_; }
  // The segment boxes as last laid out (for the window tests).
  std::vector<sMapBox> Boxes() const { return LayoutDiskMap(map_, BarWidth()); }
  QSize sizeHint() const override { return {400, 56}; }

signals:
  void nodeClicked(CNode *node);

protected:
  void paintEvent(QPaintEvent *) override;
  void mousePressEvent(QMouseEvent *event) override;

private:
  int BarWidth() const { return width() - 2 * kMargin; }
  int RowTop(int row) const { return row == 0 ? kMargin : kMargin + kTableRow + 2; }
  int RowHeight(int row) const { return row == 0 ? kTableRow : kFoundRow; }
  static constexpr int kMargin = 4, kTableRow = 30, kFoundRow = 16;
  sDiskMap map_;
};
