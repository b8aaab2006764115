/*
 * Draws pages with one QPainter that stays active from the first BeginPage to End, so scale and
 * pen carry over from page to page. BeginPage has to come before any drawing, since it opens the
 * painter and sets the scale that makes coordinates twips. The device is only referenced and must
 * outlive the canvas.
 */
#include "reports/PainterCanvas.h"

#include <QPagedPaintDevice>
#include <algorithm>

PainterCanvas::PainterCanvas(QPagedPaintDevice& device) : m_device(device)
{
    m_font = QFont(QStringLiteral("Sans Serif"));
    m_font.setStyleHint(QFont::SansSerif);
    // Painter units, which the scale turns into twips; a point size would be converted by the
    // device's resolution and then scaled again.
    m_font.setPixelSize(kFontTwips);
}

PainterCanvas::~PainterCanvas()
{
    if (m_painter.isActive()) m_painter.end();
}

bool PainterCanvas::BeginPage()
{
    if (!m_begun) {
        m_begun = true;
        if (!m_painter.begin(&m_device)) {
            m_error = QStringLiteral("La impresora no pudo empezar el documento");
            return false;
        }
        const double natural = m_device.logicalDpiX() / 1440.0;
        // At 600 dpi the natural scale is about 0.4167; a printable width of 4480 pixels lowers it
        // to 4480 / 11200 = 0.4, unless the height asks for less still.
        m_scale = std::min({natural, double(m_device.width()) / kLayoutWidth, double(m_device.height()) / kLayoutHeight});
        m_painter.scale(m_scale, m_scale);
        m_painter.setPen(QPen(Qt::black, 15));
        useFont(false);
        return true;
    }
    if (!m_painter.isActive() || !m_device.newPage()) {
        m_error = QStringLiteral("La impresora no pudo empezar una página nueva");
        return false;
    }
    return true;
}

void PainterCanvas::useFont(bool bold)
{
    m_font.setBold(bold);
    m_painter.setFont(m_font);
}

void PainterCanvas::Text(int x, int y, const QString& text, bool bold)
{
    useFont(bold);
    // drawText places the baseline, so the ascent is added to make y the top of the text.
    m_painter.drawText(QPointF(x, y + m_painter.fontMetrics().ascent()), text);
}

int PainterCanvas::TextWidth(const QString& text, bool bold)
{
    QFont f = m_font;
    f.setBold(bold);
    return QFontMetrics(f, &m_device).horizontalAdvance(text);
}

int PainterCanvas::Width() const { return m_scale > 0 ? int(m_device.width() / m_scale) : kLayoutWidth; }

void PainterCanvas::Rule(int x1, int x2, int y) { m_painter.drawLine(QLineF(x1, y, x2, y)); }

bool PainterCanvas::End()
{
    // With no page begun there is no error and this succeeds; after a failed start it returns
    // false.
    if (!m_painter.isActive()) return m_error.isEmpty();
    if (!m_painter.end()) {
        m_error = QStringLiteral("La impresora no pudo terminar el documento");
        return false;
    }
    return true;
}
