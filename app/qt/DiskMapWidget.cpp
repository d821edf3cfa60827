/*
 * Paints a disk's segments as coloured boxes on two rows and turns a click into a signal carrying
 * the segment's node. SetMap stores the map and asks for a repaint. Painting and hit testing both
 * compute the boxes afresh from that map and the current width, so they agree after a resize.
 */
#include "app/qt/DiskMapWidget.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/qt/GuiText.h"

namespace {

// One colour per file system, as the partition editors people know use them.
QColor ColourOf(const sMapSegment &s) {
  switch (s.fileSystem) {
    case fsFAT12:
    case fsFAT16: return QColor(0x4c, 0xaf, 0x50);
    case fsFAT32: return QColor(0x2e, 0x7d, 0x32);
    case fsNTFS: return QColor(0x1e, 0x88, 0xe5);
    case fsUDF: return QColor(0x8e, 0x24, 0xaa);
    case fsExtended: return QColor(0x90, 0xa4, 0xae);
    case fsUnallocated: return QColor(0xe0, 0xe0, 0xe0);
    default: return QColor(0xff, 0xa7, 0x26);
  }
}

}  // namespace

CDiskMapWidget::CDiskMapWidget(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("diskmap"));
  // The height is fixed at 4 * 2 + 30 + 2 + 16 = 56 pixels, the height sizeHint() also gives.
  setMinimumHeight(kMargin * 2 + kTableRow + 2 + kFoundRow);
  setMaximumHeight(minimumHeight());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CDiskMapWidget::SetMap(sDiskMap map) {
  map_ = std::move(map);
  setVisible(!map_.Empty());
  update();
}

void CDiskMapWidget::paintEvent(QPaintEvent *) {
  if (map_.Empty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const std::vector<sMapBox> boxes = Boxes();
  // The extended containers first, so that their logical partitions stand over them.
  for (int pass = 0; pass < 2; ++pass) {
    for (const sMapBox &b : boxes) {
      const sMapSegment &s = map_.segments[b.segment];
      // Pass 0 lets only extended segments through, pass 1 only the others.
      if ((s.kind == eMapKind::extended) != (pass == 0)) continue;
      QRect r(kMargin + b.x, RowTop(b.row), b.width, RowHeight(b.row));
      // Partitions stand inside the extended container's frame.
      if (s.kind != eMapKind::found && s.kind != eMapKind::extended) r.adjust(1, 3, -1, -3);
      const QColor colour = ColourOf(s);
      p.fillRect(r, s.kind == eMapKind::found ? QBrush(colour, Qt::BDiagPattern) : QBrush(colour));
      p.setPen(QPen(colour.darker(150)));
      // A one-pixel pen draws the right and bottom edges just outside the rectangle, hence the
      // reduction by one.
      p.drawRect(r.adjusted(0, 0, -1, -1));
      const QString text = Q(s.label);
      // A label is drawn only if it fits with 6 pixels to spare; otherwise the box stays blank.
      if (b.row == 0 && s.kind != eMapKind::extended && p.fontMetrics().horizontalAdvance(text) + 6 < r.width()) {
        p.setPen(s.kind == eMapKind::unallocated ? Qt::black : Qt::white);
        p.drawText(r, Qt::AlignCenter, text);
      }
    }
  }
}

void CDiskMapWidget::mousePressEvent(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  // Row 1 starts at 4 + 30 + 2 = 36, so a click in the gap above it counts as row 0.
  const int row = at.y() >= RowTop(1) ? 1 : 0;
  const int i = SegmentAt(Boxes(), at.x() - kMargin, row);
  if (i < 0) return;
  // The node is resolved at click time; if that gives null, no signal is sent.
  if (CNode *node = map_.segments[size_t(i)].node.Resolve()) emit nodeClicked(node);
}
