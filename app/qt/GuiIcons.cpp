/*
 * Turns image indexes, log kinds and names into icons, drawing on pictures compiled in as
 * resources. Node icons are composed from a base picture, an optional fade and an optional badge,
 * at 16 and 32 pixels, and kept in a cache. The busy frames are painted by code alone. Functions
 * that read a picture first make sure the resources are registered.
 */
#include "app/qt/GuiIcons.h"

#include <QHash>
#include <functional>
#include <QPainter>
#include <QtMath>

// The pictures are compiled into the window's static library, whose resources must be
// registered before first use.
static void RegisterPictures() { Q_INIT_RESOURCE(icons); }

namespace {

// The static local makes the registration run once. RegisterPictures stands outside the namespace
// because Q_INIT_RESOURCE cannot be used inside one.
void EnsurePictures() {
  static const bool registered = [] {
    RegisterPictures();
    return true;
  }();
  (void)registered;
}

QPixmap Picture(const QString &name, int size) {
  EnsurePictures();
  QString base = QStringLiteral(":/icons/") + name;
  QPixmap pixmap(size > 16 ? base + QStringLiteral("@2x.png") : base + QStringLiteral(".png"));
  // Not every picture needs a double-size file; the small one then serves, and Composed scales it
  // to the wanted size.
  if (pixmap.isNull()) pixmap = QPixmap(base + QStringLiteral(".png"));
  return pixmap;
}

enum class eBadge { none, deleted, warning, orphan };

// A picture with a badge in its corner; deleted things are drawn faded.
QPixmap Composed(const QString &name, eBadge badge, bool faded, int size) {
  QPixmap out(size, size);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (faded) p.setOpacity(0.55);
  p.drawPixmap(QRect(0, 0, size, size), Picture(name, size));
  // Full opacity returns before the badge is drawn, so that it stands out on a faded picture.
  p.setOpacity(1.0);
  const char *badgeName = nullptr;
  switch (badge) {
    case eBadge::deleted: badgeName = "badge-deleted"; break;
    case eBadge::warning: badgeName = "badge-warning"; break;
    case eBadge::orphan: badgeName = "badge-orphan"; break;
    case eBadge::none: break;
  }
  if (badgeName) p.drawPixmap(QRect(0, 0, size, size), Picture(QString::fromLatin1(badgeName), size));
  return out;
}

// A found drive: the dashed volume with a dot from green (Excellent, code 8) to red
// (Very Bad, code 1).
QPixmap FoundWithQuality(int quality, int size) {
  QPixmap out = Composed(QStringLiteral("found"), eBadge::none, false, size);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  // Quality 1 gives t = 0 and hue 0, red; 4 gives 3/7 and a hue near 0.14, yellow; 8 gives 1 and
  // hue 0.33, green. Values outside 1 to 8 are held at the ends.
  qreal t = qBound(0.0, (quality - 1) / 7.0, 1.0);
  QColor dot = QColor::fromHsvF(t * 0.33, 0.85, 0.85);
  // Positions are given on a 16-pixel grid. At size 32, s is 2, so the dot's centre is (24, 9) and
  // its radius 6.4.
  qreal s = size / 16.0;
  p.setPen(QPen(Qt::white, s));
  p.setBrush(dot);
  p.drawEllipse(QPointF(12 * s, 4.5 * s), 3.2 * s, 3.2 * s);
  return out;
}

// Each size is drawn separately, so badges and dots are laid out for 32 pixels and not enlarged
// from 16.
QIcon Both(const std::function<QPixmap(int)> &draw) {
  QIcon icon;
  icon.addPixmap(draw(16));
  icon.addPixmap(draw(32));
  return icon;
}

QIcon Plain(const char *name, eBadge badge = eBadge::none, bool faded = false) {
  return Both([&](int size) { return Composed(QString::fromLatin1(name), badge, faded, size); });
}

// The numbers must stay in step with the image indexes callers pass. One without a case, such as 5
// or 15, falls through to the plain file picture.
QIcon Build(int index) {
  switch (index) {
    case 0: return Plain("computer");
    case 1: return Plain("removable");
    case 2: return Plain("volume");
    case 3: return Plain("cdrom");
    case 4: return Plain("remote");
    case 6: return Plain("folder");
    case 7: return Plain("folderopen");
    case 8: return Plain("folder", eBadge::deleted, true);
    case 9: return Plain("folderopen", eBadge::deleted, true);
    case 10: return Plain("folder", eBadge::warning, true);
    case 11: return Plain("folderopen", eBadge::warning, true);
    case 12: return Plain("file");
    case 13: return Plain("file", eBadge::deleted, true);
    case 14: return Plain("file", eBadge::warning, true);
    case 16: return Plain("harddisk");
    case 17: return Plain("imagefile");
    case 18: return Plain("imagedevice");
    case 20: return Plain("folder", eBadge::orphan);
    case 21: return Plain("folderopen", eBadge::orphan);
    case 24: return Plain("partition");
    case 25: return Plain("found");
    case 33: return Plain("array");
    case 34: return Plain("quickformat");
    default: break;
  }
  // 26 to 32: found drives by quality, 32 Very Bad (1) up to 26 Good (7).
  if (index >= 26 && index <= 32) {
    // Index 26 gives 7, 29 gives 4 and 32 gives 1.
    int quality = 33 - index;
    return Both([quality](int size) { return FoundWithQuality(quality, size); });
  }
  return Plain("file");
}

}  // namespace

QIcon NodeIcon(int imageIndex) {
  // The cache lives until the program ends and has no lock, so calls belong on the user-interface
  // thread, where QPixmap work belongs anyway.
  static QHash<int, QIcon> cache;
  auto it = cache.find(imageIndex);
  if (it == cache.end()) it = cache.insert(imageIndex, Build(imageIndex));
  return *it;
}

// Nothing is cached here: each call composes the icon again.
QIcon LogIcon(int kind) {
  switch (kind) {
    case 0: return Plain("log-error");
    case 1: return Plain("log-warning");
    default: return Plain("log-information");
  }
}

QIcon ToolIcon(const char *name) {
  EnsurePictures();
  return QIcon(QStringLiteral(":/icons/tool-") + QString::fromLatin1(name) + QStringLiteral(".png"));
}

QPixmap BusyFrame(int frame) {
  // Five dots on a ring; the bright one moves on with every frame.
  QPixmap out(16, 16);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 5; ++i) {
    // Dots are 72 degrees apart, and the -90 puts the first at the top; as y grows downwards, they
    // follow clockwise.
    qreal angle = (i * 72.0 - 90.0) * M_PI / 180.0;
    QPointF at(8 + 5.2 * qCos(angle), 8 + 5.2 * qSin(angle));
    // Frames count from 1: frame 1 lights dot 0, frame 5 dot 4, and frame 6 dot 0 again. Frame 0
    // would give -1 and light none.
    bool lit = i == (frame - 1) % 5;
    p.setBrush(lit ? QColor(0x2f, 0x9e, 0x44) : QColor(0x5b, 0x7f, 0xa6, 120));
    p.drawEllipse(at, lit ? 2.4 : 1.7, lit ? 2.4 : 1.7);
  }
  return out;
}

QIcon ProgramIcon() {
  EnsurePictures();
  QIcon icon;
  // Each size has its own file, named after it, so a new size here needs a matching picture in the
  // resources.
  for (int size : {16, 32, 48, 128, 256})
    icon.addFile(QStringLiteral(":/icons/tarnwell-%1.png").arg(size), QSize(size, size));
  return icon;
}

QPixmap SplashPicture() {
  EnsurePictures();
  return QPixmap(QStringLiteral(":/icons/splash.png"));
}
