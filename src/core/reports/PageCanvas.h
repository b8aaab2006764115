#pragma once

#include <QString>

// The page operations the list printer needs, in twips (1440 an inch) measured from the
// top left corner of the printable area: text placed by its top left corner, bold or not,
// its width, straight rules, pages. A paper printer, a PDF file or a test recorder.
class PageCanvas
{
public:
    virtual ~PageCanvas() = default;

    // The first call starts the document, every later one a new page. False when the
    // printer refused (LastError tells why); nothing more may be drawn then.
    virtual bool BeginPage() = 0;
    virtual void Text(int x, int y, const QString& text, bool bold) = 0;
    virtual int TextWidth(const QString& text, bool bold) = 0;
    // The printable width.
    virtual int Width() const = 0;
    virtual void Rule(int x1, int x2, int y) = 0;
    // Sends the document. False when it could not be finished.
    virtual bool End() = 0;
    virtual QString LastError() const = 0;
};
