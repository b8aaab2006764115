#include "ui/Pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace {
const QColor kBlue(102, 152, 203);
const QColor kDark(40, 64, 96);

// A time clock seen from the front: a rounded body, a dial with two hands and a reader slot.
QPixmap clockPicture(int side, const QColor& body, const QColor& accent)
{
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    p.setPen(QPen(kDark, s / 24));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(s * 0.12, s * 0.06, s * 0.76, s * 0.88), s * 0.12, s * 0.12);
    p.setBrush(Qt::white);
    const QRectF dial(s * 0.26, s * 0.14, s * 0.48, s * 0.48);
    p.drawEllipse(dial);
    p.setPen(QPen(kDark, s / 16, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = dial.center();
    p.drawLine(c, c + QPointF(0, -s * 0.16));
    p.drawLine(c, c + QPointF(s * 0.12, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(s * 0.3, s * 0.72, s * 0.4, s * 0.1), s * 0.04, s * 0.04);
    return pm;
}
} // namespace

namespace Pictures {

QIcon AppIcon()
{
    QIcon icon;
    for (int side : {16, 32, 48, 64}) icon.addPixmap(clockPicture(side, kBlue, kDark));
    return icon;
}

QIcon Collector(bool selected)
{
    QIcon icon;
    for (int side : {16, 24, 32})
        icon.addPixmap(clockPicture(side, selected ? QColor(90, 180, 90) : QColor(200, 200, 200),
                                    selected ? QColor(30, 110, 30) : kDark));
    return icon;
}

QPixmap Logo(const QSize& size)
{
    QPixmap pm(size);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const int side = qMin(size.width() / 3, size.height() - 8);
    p.drawPixmap(4, (size.height() - side) / 2, clockPicture(side, kBlue, kDark));
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(qMax(12, size.height() / 3));
    p.setFont(f);
    p.setPen(kDark);
    p.drawText(QRect(side + 12, 0, size.width() - side - 12, size.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Quento"));
    return pm;
}

} // namespace Pictures
