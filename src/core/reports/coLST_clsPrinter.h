#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class PageCanvas;

// One line of a printed list: its cells, each at its column's x, and whether it is bold.
struct PrintLine
{
    QStringList Cells;
    bool Bold = false;
};

// Prints a list of lines page by page under a fixed head: the program and its version,
// date and time, page number, title, column header between two rules. It knows nothing of
// the data: the owner gives the title and header of each page and every line through the
// events (direct connections), until it says the list is finished.
class coLST_clsPrinter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFirstRow = 7;
    static constexpr int kLastRow = 58; // 52 lines a page
    static constexpr int kRowHeight = 250;
    static constexpr int kLeft = 200;
    static constexpr int kRight = 11000;

    explicit coLST_clsPrinter(PageCanvas& canvas, QObject* parent = nullptr);

    // The x (twips) of each column; cells beyond the last stop share its x.
    void SetColumns(const QList<int>& x) { m_columns = x; }
    // The banner at the top left; by default the program's name and version.
    void SetBanner(const QString& banner) { m_banner = banner; }

    // Prints the whole list. A page is begun only for a line that needs one. False when the
    // printer failed (LastError tells why); the printing then stops at once.
    bool StartPrinting();

    int Pages() const { return m_pages; }
    const QString& LastError() const { return m_error; }

Q_SIGNALS:
    void GetTitle(QString& pTitulo, QStringList& pHeader, bool& pCancel);
    void GetLine(PrintLine& pLine, bool& pCancel);
    void PrintFinished();

private:
    bool printHead(bool* cancel);
    void printCells(const QStringList& cells, int y, bool bold, bool upper);

    PageCanvas& m_canvas;
    QList<int> m_columns{600};
    QString m_banner;
    int m_line = 0;
    int m_pages = 0;
    QString m_error;
};
