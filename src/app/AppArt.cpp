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
  const qreal u = R.width() / 16;
  P.drawRoundedRect(R, 3 * u, 3 * u);
  P.setBrush(Qt::white);
  P.drawRoundedRect(QRectF(R.left() + 2 * u, R.top() + 4 * u, 7 * u, 8 * u), u, u);
  P.setBrush(QColor(0x14, 0x3c, 0x8c));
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
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  PaintIcon(painter, QRectF(0, 0, Size, Size));
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128}) icon.addPixmap(IconPixmap(size));
  return icon;
}

QPixmap LogoPixmap() {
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
