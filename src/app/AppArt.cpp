/*
 * Paints every picture with QPainter on transparent pixmaps, measuring in units of a sixteenth of
 * the side so that one drawing serves every size. PaintIcon's tile appears alone in AppIcon and
 * beside the title in LogoPixmap; RunActionPixmap draws a disc and leaves the sign to PaintSign.
 */
#include "app/AppArt.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/AppText.h"

namespace app {
namespace {

// A rounded tile with a film frame and a forward arrow: media going somewhere else.
void PaintIcon(QPainter& P, const QRectF& R) {
  P.setRenderHint(QPainter::Antialiasing);
  QLinearGradient tile(R.topLeft(), R.bottomRight());
  tile.setColorAt(0, QColor(0x2a, 0x6f, 0xdb));
  tile.setColorAt(1, QColor(0x14, 0x3c, 0x8c));
  P.setPen(Qt::NoPen);
  P.setBrush(tile);
  // For the 48-pixel icon u is 3, so the tile's corners have a radius of 9 pixels and the white
  // frame is 21 by 24 pixels.
  const qreal u = R.width() / 16;
  P.drawRoundedRect(R, 3 * u, 3 * u);
  P.setBrush(Qt::white);
  P.drawRoundedRect(QRectF(R.left() + 2 * u, R.top() + 4 * u, 7 * u, 8 * u), u, u);
  P.setBrush(QColor(0x14, 0x3c, 0x8c));
  // Three pairs of small squares run down the frame's two edges, at heights of 5, 7.4 and 9.8
  // units.
  for (int i = 0; i < 3; ++i) {
    P.drawRect(QRectF(R.left() + 2.8 * u, R.top() + (5 + 2.4 * i) * u, u, u));
    P.drawRect(QRectF(R.left() + 7.2 * u, R.top() + (5 + 2.4 * i) * u, u, u));
  }
  QPainterPath arrow;
  arrow.moveTo(R.left() + 10 * u, R.top() + 5 * u);
  arrow.lineTo(R.left() + 14.5 * u, R.top() + 8 * u);
  arrow.lineTo(R.left() + 10 * u, R.top() + 11 * u);
  arrow.closeSubpath();
  P.setBrush(QColor(0xff, 0xc1, 0x07));
  P.drawPath(arrow);
}

QPixmap IconPixmap(int Size) {
  QPixmap pixmap(Size, Size);
  // The transparent fill keeps the area outside the rounded tile see-through.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  PaintIcon(painter, QRectF(0, 0, Size, Size));
  return pixmap;
}

// The signs, on a 16-unit square whose disc has its centre at (8, 8).
void PaintSign(QPainter& P, TRunAction Action, qreal u) {
  // Both helpers take units. A bar's corners are rounded by half a unit, and a triangle points
  // right with its tip at its box's middle height, so Start's tip lands at (12.2, 8), level with
  // the disc's centre.
  auto bar = [&](qreal x, qreal y, qreal w, qreal h) { P.drawRoundedRect(QRectF(x * u, y * u, w * u, h * u), 0.5 * u, 0.5 * u); };
  auto triangle = [&](qreal left, qreal top, qreal right, qreal bottom) {
    QPainterPath path;
    path.moveTo(left * u, top * u);
    path.lineTo(right * u, (top + bottom) / 2 * u);
    path.lineTo(left * u, bottom * u);
    path.closeSubpath();
    P.drawPath(path);
  };
  switch (Action) {
    case raAdd:
      // A horizontal bar and a vertical bar crossing at the centre make the plus; Remove draws the
      // horizontal bar alone.
      bar(4, 7, 8, 2);
      bar(7, 4, 2, 8);
      break;
    case raRemove: bar(4, 7, 8, 2); break;
    case raClear:  // a waste bin: lid, handle and a body with slits
      bar(4.2, 4.6, 7.6, 1.2);
      bar(6.8, 3.6, 2.4, 1.4);
      {
        QPainterPath body;
        body.moveTo(5 * u, 6.4 * u);
        body.lineTo(11 * u, 6.4 * u);
        body.lineTo(10.4 * u, 12.4 * u);
        body.lineTo(5.6 * u, 12.4 * u);
        body.closeSubpath();
        P.drawPath(body);
      }
      break;
    case raStart: triangle(6.2, 4.2, 12.2, 11.8); break;
    case raStop: bar(5, 5, 6, 6); break;
    case raPause:
      bar(5, 4.5, 2.2, 7);
      bar(8.8, 4.5, 2.2, 7);
      break;
    case raResume:
      bar(4.4, 4.5, 1.8, 7);
      triangle(7.2, 4.5, 12, 11.5);
      break;
    case RunActionCount: break;
  }
}

QPixmap RunActionPixmap(TRunAction Action, int Size, bool Enabled) {
  static const QColor Discs[RunActionCount] = {
      QColor(0x2a, 0x6f, 0xdb),  // Add, the logo's blue
      QColor(0xe0, 0x6c, 0x1a),  // Remove
      QColor(0x5c, 0x67, 0x73),  // Clear
      QColor(0x2f, 0x9e, 0x44),  // Start
      QColor(0xc9, 0x2a, 0x2a),  // Stop
      QColor(0xe0, 0x9a, 0x00),  // Pause
      QColor(0x0c, 0x85, 0x99),  // Resume
  };
  // Discs holds one colour per action, so Action must be a real action, not RunActionCount.
  const QColor disc = Enabled ? Discs[Action] : QColor(0xcf, 0xd3, 0xd8);
  QPixmap pixmap(Size, Size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal u = Size / 16.0;
  QLinearGradient shade(0, 0, 0, Size);
  shade.setColorAt(0, disc.lighter(Enabled ? 125 : 105));
  shade.setColorAt(1, disc);
  painter.setPen(QPen(disc.darker(Enabled ? 125 : 108), u * 0.5));
  painter.setBrush(shade);
  // The disc is inset by half a unit so that its outline, drawn with a pen half a unit wide, stays
  // inside the pixmap.
  painter.drawEllipse(QRectF(0.5 * u, 0.5 * u, 15 * u, 15 * u));
  painter.setPen(Qt::NoPen);
  painter.setBrush(Enabled ? QColor(Qt::white) : QColor(0xf4, 0xf5, 0xf6));
  PaintSign(painter, Action, u);
  return pixmap;
}

}  // namespace

QIcon RunActionIcon(TRunAction Action) {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 96}) {
    // Active gets the same picture as Normal, so the sign does not change under the pointer.
    icon.addPixmap(RunActionPixmap(Action, size, true), QIcon::Normal);
    icon.addPixmap(RunActionPixmap(Action, size, true), QIcon::Active);
    icon.addPixmap(RunActionPixmap(Action, size, false), QIcon::Disabled);
  }
  return icon;
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128}) icon.addPixmap(IconPixmap(size));
  return icon;
}

QPixmap LogoPixmap() {
  // The icon sits at (4, 4) and is 40 pixels wide, so u is 2.5; the title starts ten pixels after
  // it.
  QPixmap pixmap(260, 48);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  PaintIcon(painter, QRectF(4, 4, 40, 40));
  QFont font = painter.font();
  font.setPixelSize(28);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(0x14, 0x3c, 0x8c));
  painter.drawText(QRectF(54, 0, 206, 48), Qt::AlignVCenter | Qt::AlignLeft, ProductTitle);
  return pixmap;
}

}  // namespace app
