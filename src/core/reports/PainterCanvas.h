#pragma once

#include "reports/PageCanvas.h"

#include <QFont>
#include <QPainter>

class QPagedPaintDevice;

// Pages painted on a printer or a PDF writer. The page is laid out in twips for a sheet
// 11200 twips wide and 15500 high; the drawing is scaled to the device's resolution and,
// when its printable area is smaller than that, shrunk until it fits.
class PainterCanvas : public PageCanvas
{
public:
    static constexpr int kLayoutWidth = 11200;
    static constexpr int kLayoutHeight = 15500;
    // Body text is 10 points.
    static constexpr int kFontTwips = 200;

    explicit PainterCanvas(QPagedPaintDevice& device);
    ~PainterCanvas() override;

    bool BeginPage() override;
    void Text(int x, int y, const QString& text, bool bold) override;
    int TextWidth(const QString& text, bool bold) override;
    int Width() const override;
    void Rule(int x1, int x2, int y) override;
    bool End() override;
    QString LastError() const override { return m_error; }

    // Device pixels per twip.
    double Scale() const { return m_scale; }

private:
    void useFont(bool bold);

    QPagedPaintDevice& m_device;
    QPainter m_painter;
    QFont m_font;
    double m_scale = 1;
    bool m_begun = false;
    QString m_error;
};
