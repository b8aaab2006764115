/*
 * Paints the program's pictures with QPainter, with sizes given as fractions of the picture so
 * that one routine serves them all. drawDial paints the clock face into a square; clockPicture
 * sets it in a device body for the icons and the about picture, and Logo puts it above the name
 * and subtitle. drawDial leaves its own pen and brush in the painter, so callers set theirs again
 * after it.
 */
#include "ui/Pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {
const QColor kBlue(102, 152, 203);
const QColor kDark(40, 64, 96);
const QColor kGreen(60, 150, 80);

// A clock face: white dial in a coloured ring, hour ticks when there is room, two hands
// at ten past ten and a centre dot.
void drawDial(QPainter& p, const QRectF& r, const QColor& ring)
{
    const qreal s = r.width();
    p.setPen(QPen(ring, qMax<qreal>(1.0, s / 11)));
    p.setBrush(Qt::white);
    // The inset is half the ring's width, so the stroke ends at the edge of r: with s = 110 the
    // pen is 10 wide and the inset 5.
    p.drawEllipse(r.adjusted(s / 22, s / 22, -s / 22, -s / 22));
    const QPointF c = r.center();
    // In clockPicture the dial is 0.6 of the side, so a picture of 48 (dial 28.8) gets ticks and
    // one of 32 (dial 19.2) does not.
    if (s >= 28) {
        p.setPen(QPen(kDark, qMax<qreal>(1.0, s / 40), Qt::SolidLine, Qt::RoundCap));
        for (int h = 0; h < 12; ++h) {
            // The angle runs clockwise from twelve. As y grows downwards, the point is (sin,
            // -cos): h = 3 gives (1, 0), the right-hand side.
            const qreal a = h * M_PI / 6;
            const qreal outer = s * 0.36;
            // The ticks at 12, 3, 6 and 9 start further in, which makes them twice as long: 0.08
            // of s against 0.04.
            const qreal inner = h % 3 == 0 ? s * 0.28 : s * 0.32;
            p.drawLine(c + QPointF(qSin(a) * inner, -qCos(a) * inner), c + QPointF(qSin(a) * outer, -qCos(a) * outer));
        }
    }
    p.setPen(QPen(kDark, qMax<qreal>(1.2, s / 13), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, c + QPointF(-s * 0.15, -s * 0.09)); // hour hand at ten
    p.drawLine(c, c + QPointF(s * 0.2, -s * 0.13));   // minute hand at two
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawEllipse(c, s / 18, s / 18);
}

// A time clock seen from the front: a rounded body, its dial and the tag reader below.
QPixmap clockPicture(int side, const QColor& body, const QColor& accent)
{
    QPixmap pm(side, side);
    // A new pixmap's pixels are undefined, so the area outside the rounded body has to be cleared.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, body.lighter(115));
    g.setColorAt(1, body.darker(110));
    p.setPen(QPen(kDark, qMax<qreal>(1.0, s / 24)));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.04, s * 0.8, s * 0.92), s * 0.14, s * 0.14);
    drawDial(p, QRectF(s * 0.2, s * 0.1, s * 0.6, s * 0.6), kDark);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(s * 0.28, s * 0.76, s * 0.44, s * 0.1), s * 0.05, s * 0.05);
    return pm;
}
} // namespace

namespace Pictures {

QIcon AppIcon()
{
    QIcon icon;
    // Each size is drawn afresh rather than scaled, so the minimum pen widths and the tick limit
    // act on real pixels.
    for (int side : {16, 24, 32, 48, 64, 128}) icon.addPixmap(clockPicture(side, kBlue, kDark));
    return icon;
}

QIcon Collector(bool selected)
{
    QIcon icon;
    // Green body and reader for the selected collector, a grey body with a dark reader otherwise.
    for (int side : {16, 24, 32})
        icon.addPixmap(clockPicture(side, selected ? QColor(110, 190, 120) : QColor(205, 210, 215),
                                    selected ? kGreen.darker(130) : kDark));
    return icon;
}

QPixmap AboutPicture(int side) { return clockPicture(side, kBlue, kDark); }

QPixmap Logo(const QSize& size)
{
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    QLinearGradient bg(0, 0, 0, h);
    bg.setColorAt(0, Qt::white);
    bg.setColorAt(1, QColor(226, 236, 247));
    p.fillRect(pm.rect(), bg);

    // The dial above, the name below it, a thin band and the subtitle at the foot.
    const qreal dial = qMin(w * 0.5, h * 0.52);
    // The parts stack downwards, each placed from the one above. For 300 x 200 the dial is
    // min(150, 104) = 104, from y 10 to 114; the name takes 118 to 162, the band starts at 164 and
    // the subtitle fills 168 to 200.
    const QRectF dialRect((w - dial) / 2, h * 0.05, dial, dial);
    drawDial(p, dialRect, kBlue);

    QFont name = p.font();
    name.setBold(true);
    // Sizes in pixels follow the picture, not the screen's resolution; the minimum also keeps a
    // tiny picture from asking for size 0, which Qt refuses.
    name.setPixelSize(qMax(10, int(h * 0.2)));
    name.setLetterSpacing(QFont::PercentageSpacing, 106);
    p.setFont(name);
    p.setPen(kDark);
    const QRectF nameRect(0, dialRect.bottom() + h * 0.02, w, h * 0.22);
    p.drawText(nameRect, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Quento"));

    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(w * 0.22, nameRect.bottom() + h * 0.01, w * 0.56, qMax<qreal>(2, h * 0.015)), 1, 1);

    // The painter's font is the name's by now, so bold and the wider spacing have to be undone.
    QFont sub = p.font();
    sub.setBold(false);
    sub.setLetterSpacing(QFont::PercentageSpacing, 100);
    sub.setPixelSize(qMax(8, int(h * 0.075)));
    p.setFont(sub);
    p.setPen(kDark.lighter(130));
    p.drawText(QRectF(0, nameRect.bottom() + h * 0.03, w, h - nameRect.bottom() - h * 0.03),
               Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Control de asistencia"));
    return pm;
}

} // namespace Pictures
