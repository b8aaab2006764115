/*
 * Opens the program's windows by name and measures the widgets they show, so that a heading, label
 * or button too narrow for its text fails. Both tests take a window name from their data rows, and
 * make() turns it into a new window over the logged-in state. Qt Test runs init() and cleanup()
 * around each row, so a row starts with its own directory and state. The windows are built on a
 * reference to that state and must be gone before cleanup() drops it, which holds because the
 * tests keep them in a local pointer.
 */
#include "TestPrompter.h"
#include "UiTestSupport.h"

#include "ui/FAud.h"
#include "ui/FCbioReloj.h"
#include "ui/FEConfig.h"
#include "ui/FLeer.h"
#include "ui/FLeerTodos.h"
#include "ui/FMEDevices.h"
#include "ui/FMETouchs.h"
#include "ui/FMEUsuario.h"
#include "ui/FTime.h"
#include "ui/FTjtas.h"
#include "ui/FVerArch.h"
#include "ui/FormP.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <memory>

// The windows at their default size and widened: list headings are never cut, the
// descriptive column takes the width the window gains, and no label or button is cut.
class TestWindowLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void listColumns_data();
    void listColumns();
    void textsFit_data();
    void textsFit();

private:
    std::unique_ptr<QWidget> make(const QString& window);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ProcessState> m_state;
    std::unique_ptr<TestPrompter> m_prompter;
};

void TestWindowLayout::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_state = UiTest::LoggedIn(*m_dir);
    m_prompter = std::make_unique<TestPrompter>();
}

void TestWindowLayout::cleanup()
{
    // Reverse order of init(): the state was built over the directory, so it goes while the
    // directory is still there.
    m_prompter.reset();
    m_state.reset();
    m_dir.reset();
}

// Only the lambda whose name matches runs, so no other window is constructed. An unknown name
// gives an empty pointer, which the tests report through QVERIFY(w).
std::unique_ptr<QWidget> TestWindowLayout::make(const QString& window)
{
    ProcessState& s = *m_state;
    const std::pair<const char*, std::function<QWidget*()>> makers[] = {
        {"FormP", [&] { return new FormP(s); }},
        {"FMEDevices", [&] { return new FMEDevices(s); }},
        {"FMEUsuario", [&] { return new FMEUsuario(s); }},
        {"FAud", [&] { return new FAud(s); }},
        {"FVerArch", [&] { return new FVerArch(s); }},
        {"FMETouchs", [&] { return new FMETouchs(s); }},
        {"FLeerTodos", [&] { return new FLeerTodos(s); }},
        {"FTime", [&] { return new FTime(s); }},
        {"FCbioReloj", [&] { return new FCbioReloj(s); }},
        {"FEConfig", [&] { return new FEConfig(s); }},
        {"FLeer", [&] { return new FLeer(s); }},
        {"FTjtas", [&] { return new FTjtas(s); }},
    };
    for (const auto& [name, maker] : makers)
        if (window == QLatin1String(name)) return std::unique_ptr<QWidget>(maker());
    return {};
}

void TestWindowLayout::listColumns_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("list");
    // Column index counted from 0; it is used only in rows where "widens" is true.
    QTest::addColumn<int>("descriptive");
    QTest::addColumn<bool>("widens");
    QTest::newRow("main window") << "FormP" << "Lv" << 2 << false;
    QTest::newRow("collectors") << "FMEDevices" << "Lst" << 2 << true;
    QTest::newRow("users") << "FMEUsuario" << "LvUsr" << 0 << true;
    QTest::newRow("audit") << "FAud" << "Lst" << 1 << true;
    QTest::newRow("readings report") << "FVerArch" << "Lv" << 4 << true;
    QTest::newRow("tag base") << "FMETouchs" << "ListBase" << 1 << true;
}

void TestWindowLayout::listColumns()
{
    QFETCH(QString, window);
    QFETCH(QString, list);
    QFETCH(int, descriptive);
    QFETCH(bool, widens);
    std::unique_ptr<QWidget> w = make(window);
    QVERIFY(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    auto* view = w->findChild<QAbstractItemView*>(list);
    QVERIFY(view);
    QHeaderView* header = nullptr;
    // Trees and tables reach their header through different calls; a view that is neither leaves
    // it null and fails below.
    if (auto* tree = qobject_cast<QTreeView*>(view)) header = tree->header();
    if (auto* table = qobject_cast<QTableView*>(view)) header = table->horizontalHeader();
    QVERIFY(header);
    // QVERIFY2 returns from the lambda only, so after a failed check the test function goes on,
    // with the failure already recorded.
    const auto checkHeadings = [&] {
        int total = 0;
        for (int c = 0; c < header->count(); ++c) {
            QVERIFY2(header->sectionSize(c) >= header->sectionSizeHint(c),
                     qPrintable(QStringLiteral("column %1: %2 < %3").arg(c).arg(header->sectionSize(c)).arg(header->sectionSizeHint(c))));
            total += header->sectionSize(c);
        }
        // The columns fill the list, no more: no heading hides past its right edge.
        QVERIFY2(total <= header->viewport()->width() + 1, qPrintable(QStringLiteral("%1 > %2").arg(total).arg(header->viewport()->width())));
    };
    checkHeadings();
    if (!widens) return;
    // Widths before the resize: the other columns must come out of it exactly as they were.
    QList<int> before;
    for (int c = 0; c < header->count(); ++c) before << header->sectionSize(c);
    w->resize(w->width() + 300, w->height());
    // The layout may follow the resize later, so this polls. Of the 300 pixels gained at least 250
    // must reach the descriptive column; a column going from 200 to 450 just passes. The other
    // columns are compared only after this wait.
    QTRY_COMPARE(header->sectionSize(descriptive) - before[descriptive] >= 250, true);
    for (int c = 0; c < header->count(); ++c)
        if (c != descriptive) QCOMPARE(header->sectionSize(c), before[c]);
    checkHeadings();
}

void TestWindowLayout::textsFit_data()
{
    QTest::addColumn<QString>("window");
    // Each name must match one in make() letter for letter, or the row fails for lack of a window.
    for (const char* name : {"FormP", "FMEDevices", "FMEUsuario", "FAud", "FVerArch", "FMETouchs", "FLeerTodos",
                             "FTime", "FCbioReloj", "FEConfig", "FLeer", "FTjtas"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestWindowLayout::textsFit()
{
    QFETCH(QString, window);
    std::unique_ptr<QWidget> w = make(window);
    QVERIFY(w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Labels that cut a long value on purpose keep the whole text in "fullText".
    for (auto* label : w->findChildren<QLabel*>()) {
        // Skipped are labels whose text width says nothing about a cut: hidden, wrapped, empty,
        // showing a picture, or rich text, where the markup would be measured too.
        if (!label->isVisibleTo(w.get()) || label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull() ||
            label->property("fullText").isValid() || label->textFormat() == Qt::RichText)
            continue;
        // The '&' that marks a shortcut is not drawn, so it is not measured. Frame and margin
        // count on both sides: 100 pixels of text with frame 1 and margin 2 need 106, and the
        // check below accepts 105.
        const int needed = label->fontMetrics().horizontalAdvance(label->text().remove(QLatin1Char('&'))) +
                           2 * label->frameWidth() + 2 * label->margin() + label->contentsMargins().left() +
                           label->contentsMargins().right();
        QVERIFY2(label->width() >= needed - 1,
                 qPrintable(QStringLiteral("%1 \"%2\": %3 < %4").arg(label->objectName(), label->text()).arg(label->width()).arg(needed)));
    }
    for (auto* button : w->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(w.get()) || button->text().isEmpty()) continue;
        // A button's own minimum size hint already includes the text and the style's padding, so
        // nothing is added up here.
        QVERIFY2(button->width() >= button->minimumSizeHint().width(),
                 qPrintable(QStringLiteral("%1 \"%2\": %3 < %4")
                                .arg(button->objectName(), button->text())
                                .arg(button->width())
                                .arg(button->minimumSizeHint().width())));
    }
}

QTEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
