#include "platform/qt/program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace korvo {

namespace {

// An arrow on a 64-unit square, pointing up when `up`, with its shaft at `x`.
QPolygonF Arrow(qreal x, bool up) {
  QPolygonF arrow({{x - 12, 26},
                   {x, 10},
                   {x + 12, 26},
                   {x + 5, 26},
                   {x + 5, 52},
                   {x - 5, 52},
                   {x - 5, 26}});
  if (!up) {
    for (QPointF& p : arrow) p.setY(64 - p.y());
  }
  return arrow;
}

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1f, 0x5f, 0x8b));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  painter.setBrush(QColor(0xff, 0xff, 0xff));
  painter.drawPolygon(Arrow(22, true));
  painter.setBrush(QColor(0xf2, 0xb1, 0x34));
  painter.drawPolygon(Arrow(42, false));
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 64}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace korvo
