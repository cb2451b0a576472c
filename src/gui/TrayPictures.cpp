#include "gui/TrayPictures.h"

#include <QPainter>
#include <QPainterPath>

namespace zn {

namespace {

constexpr int kSize = 64;

// A valve body on its pipe; with spray, three drops fly up from the nozzle.
QPixmap DrawValve(bool spray) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    const QColor body = spray ? QColor(0x2e, 0x7d, 0x32) : QColor(0x60, 0x6c, 0x60);
    const QColor water = spray ? QColor(0x1e, 0x88, 0xe5) : QColor(0x9e, 0xb4, 0xc8);

    // The pipe across the bottom and the valve body on it.
    p.setPen(Qt::NoPen);
    p.setBrush(body.darker(130));
    p.drawRoundedRect(QRectF(2, 48, 60, 10), 3, 3);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(18, 34, 28, 22), 5, 5);
    // The nozzle.
    p.setBrush(body.lighter(140));
    p.drawRect(QRectF(28, 26, 8, 10));

    // Drops: a round bottom with a pointed top.
    const auto drop = [&](QPointF c, double r) {
        QPainterPath path;
        path.moveTo(c.x(), c.y() - 2.2 * r);
        path.cubicTo(c.x() + 0.4 * r, c.y() - 1.2 * r, c.x() + r, c.y() - 0.4 * r, c.x() + r, c.y());
        path.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 0, -180);
        path.cubicTo(c.x() - r, c.y() - 0.4 * r, c.x() - 0.4 * r, c.y() - 1.2 * r, c.x(), c.y() - 2.2 * r);
        p.drawPath(path);
    };
    p.setBrush(water);
    if (spray) {
        drop(QPointF(32, 16), 6);
        drop(QPointF(14, 22), 5);
        drop(QPointF(50, 22), 5);
    } else {
        drop(QPointF(32, 18), 4);
    }
    return pixmap;
}

}  // namespace

QPixmap DrawImage1() {
    return DrawValve(true);
}

QPixmap DrawImage2() {
    return DrawValve(false);
}

}  // namespace zn
