/*
 * Exercises the About box through its child widgets, found by object name, and checks its texts,
 * its keys and mouse clicks, and how it finds and starts the system information tool. The box's
 * contacts with the outside are replaced by recorders: a prompter for messages, a URL opener, a
 * registry reader and a program launcher. Each test builds its own box, acts on it, then compares
 * what the recorders hold with what was expected. The recorders are fields of the test object, so
 * they are emptied before each test and the hooks taken out after it.
 */
#include "ui/co_ABOAbout.h"

#include "ui/Help.h"

#include "TestPrompter.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kRoot = QStringLiteral("HKEY_LOCAL_MACHINE");
const QString kMsInfoKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString kLocationKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString kHome = QStringLiteral("https://www.quento.example");
} // namespace

class TestAbout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void texts();
    void buttonsCloseAndDefault();
    void webAddressUnderlinedOnHover();
    void clicksOpenTheHomePage_data();
    void clicksOpenTheHomePage();
    void sysInfoUnavailableHere();
    void sysInfoFromTheRegistry_data();
    void sysInfoFromTheRegistry();
    void keyValueDropsTrailingNull_data();
    void keyValueDropsTrailingNull();

private:
    // Gives null when no QLabel has that name; most callers dereference the result at once, so
    // renaming a label in the box crashes the test instead of failing it.
    QLabel* label(co_ABOAbout& box, const char* name) { return box.findChild<QLabel*>(QString::fromLatin1(name)); }

    std::unique_ptr<TestPrompter> m_prompter;
    QList<QUrl> m_opened;
    QMap<QString, QString> m_registry; // "key|value" -> text
    QStringList m_launched;
    bool m_launchSucceeds = true;
};

// Qt Test calls this before each test function and again before each data row, so no row sees what
// an earlier one recorded. The version must be set before a box is built, since texts() expects it
// in the label.
void TestAbout::init()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.14.2"));
    m_prompter = std::make_unique<TestPrompter>();
    m_opened.clear();
    m_registry.clear();
    m_launched.clear();
    m_launchSucceeds = true;
    // Returning true reports the page as opened, so no browser starts during the tests.
    Help::SetUrlOpener([this](const QUrl& url) {
        m_opened.append(url);
        return true;
    });
}

// Runs after failed tests too. The hooks capture this object and, in some tests, locals of a
// function that has already returned, so they must not stay installed.
void TestAbout::cleanup()
{
    Help::SetUrlOpener(nullptr);
    co_ABOAbout::SetRegistryReader(nullptr);
    co_ABOAbout::SetLauncher(nullptr);
    m_prompter.reset();
}

void TestAbout::texts()
{
    co_ABOAbout box(kHome);
    QCOMPARE(box.windowTitle(), QStringLiteral("Acerca de ..."));
    QVERIFY(!box.windowIcon().isNull());
    QCOMPARE(box.palette().color(QPalette::Window), QColor(Qt::white));

    QLabel* title = label(box, "lblTitle");
    QVERIFY(title);
    QVERIFY(title->font().bold());
    QCOMPARE(title->font().pointSize(), 12);
    QCOMPARE(label(box, "lblVersion")->text(), QStringLiteral("Versión 3.14.2"));
    QVERIFY(!label(box, "lblDescription")->text().isEmpty());
    QVERIFY(!label(box, "lblCopyright")->text().isEmpty());
    QVERIFY(label(box, "picIcon")->pixmap().width() > 0);

    QLabel* web = label(box, "lblWeb");
    QCOMPARE(web->text(), kHome);
    QVERIFY(web->font().bold());
    QVERIFY(web->font().italic());
    QVERIFY(!web->font().underline());
    QVERIFY(web->alignment() & Qt::AlignHCenter);

    QLabel* warning = label(box, "lblDisclaimer");
    QVERIFY(warning->text().startsWith(QStringLiteral("Advertencia:")));
    QVERIFY(warning->font().pointSizeF() < box.font().pointSizeF());
    // QColor::value() runs from 0 (black) to 255, so below 100 asks for dark text against the
    // white background checked above.
    QVERIFY(warning->palette().color(QPalette::WindowText).value() < 100);

    // QLabel derives from QFrame, so the search also returns the labels; shape and shadow together
    // leave just the engraved separator lines.
    int engraved = 0;
    for (QFrame* f : box.findChildren<QFrame*>())
        if (f->frameShape() == QFrame::HLine && f->frameShadow() == QFrame::Sunken) ++engraved;
    QCOMPARE(engraved, 2);

    QCOMPARE(box.findChild<QPushButton*>(QStringLiteral("cmdOK"))->text(), QStringLiteral("Aceptar"));
    QCOMPARE(box.findChild<QPushButton*>(QStringLiteral("cmdSysInfo"))->text(), QStringLiteral("&Info. del sistema..."));
}

void TestAbout::buttonsCloseAndDefault()
{
    // Each key needs a fresh box, because the previous one has been closed.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        co_ABOAbout box(kHome);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(box.findChild<QPushButton*>(QStringLiteral("cmdOK"))->isDefault());
        QTest::keyClick(&box, Qt::Key(key));
        QVERIFY2(!box.isVisible(), key == Qt::Key_Return ? "Enter" : "Esc");
    }
    QVERIFY(m_opened.isEmpty());
    QVERIFY(m_prompter->shown.isEmpty());
}

void TestAbout::webAddressUnderlinedOnHover()
{
    co_ABOAbout box(kHome);
    QLabel* web = label(box, "lblWeb");
    // Sending the events straight to the label makes the result independent of where the real
    // pointer is, and sendEvent returns once they are handled, so the font can be checked at once.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(web, &enter);
    QVERIFY(web->font().underline());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(web, &leave);
    QVERIFY(!web->font().underline());
    QVERIFY(web->font().bold() && web->font().italic());
}

void TestAbout::clicksOpenTheHomePage_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("web address") << "lblWeb";
    QTest::newRow("picture") << "picIcon";
    QTest::newRow("title (not a link)") << "lblTitle";
}

void TestAbout::clicksOpenTheHomePage()
{
    QFETCH(QString, target);
    // An address other than kHome shows that the click opens what the constructor was given.
    co_ABOAbout box(QStringLiteral("http://tavin.test"));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(box.findChild<QLabel*>(target), Qt::LeftButton);
    if (target == QStringLiteral("lblTitle")) {
        QVERIFY(m_opened.isEmpty());
    } else {
        QCOMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("http://tavin.test"))});
    }
    QVERIFY(box.isVisible());
}

void TestAbout::sysInfoUnavailableHere()
{
    // No stand-in registry: on this system neither value exists.
#ifndef Q_OS_WIN
    co_ABOAbout box(kHome);
    box.findChild<QPushButton*>(QStringLiteral("cmdSysInfo"))->click();
    QCOMPARE(m_prompter->shown.size(), 1);
    QCOMPARE(m_prompter->shown[0].text, QStringLiteral("Información del sistema no disponible"));
    QCOMPARE(m_prompter->shown[0].icon, Prompter::Icon::None);
    QCOMPARE(m_prompter->shown[0].kind, QStringLiteral("show"));
    // Starts non-empty to prove that a failed lookup clears the output.
    QString value = QStringLiteral("left over");
    QVERIFY(!co_ABOAbout::GetKeyValue(kRoot, kMsInfoKey, QStringLiteral("PATH"), value));
    QVERIFY(value.isEmpty());
#else
    QSKIP("Windows has a registry of its own");
#endif
}

void TestAbout::sysInfoFromTheRegistry_data()
{
    QTest::addColumn<QString>("pathValue");     // empty: absent
    QTest::addColumn<QString>("locationValue"); // empty: absent; "<tmp>" is a folder holding MSINFO32.EXE
    QTest::addColumn<bool>("launchSucceeds");
    QTest::addColumn<QString>("launched");      // the program started, "<tmp>" replaced
    QTest::addColumn<bool>("unavailable");

    QTest::newRow("PATH names the tool") << "C:\\Archivos\\msinfo32.exe" << "" << true
                                         << "C:\\Archivos\\msinfo32.exe" << false;
    QTest::newRow("PATH wins over the location") << "C:\\A\\msinfo32.exe" << "<tmp>" << true << "C:\\A\\msinfo32.exe"
                                                 << false;
    // The file in "<tmp>" exists, yet just the PATH program is tried: a failed start ends in the
    // message, not in a second attempt.
    QTest::newRow("PATH found but the tool does not start") << "C:\\A\\msinfo32.exe" << "<tmp>" << false
                                                            << "C:\\A\\msinfo32.exe" << true;
    QTest::newRow("location holds MSINFO32.EXE") << "" << "<tmp>" << true << "<tmp>/MSINFO32.EXE" << false;
    QTest::newRow("location without the file") << "" << "<tmp>/nada" << true << "" << true;
    QTest::newRow("neither value") << "" << "" << true << "" << true;
}

void TestAbout::sysInfoFromTheRegistry()
{
    QFETCH(QString, pathValue);
    QFETCH(QString, locationValue);
    QFETCH(bool, launchSucceeds);
    QFETCH(QString, launched);
    QFETCH(bool, unavailable);
    QTemporaryDir tmp;
    TestSupport::WriteFile(tmp.filePath(QStringLiteral("MSINFO32.EXE")), "MZ");
    // Expected paths go through the same conversion as the registry text, so "<tmp>/MSINFO32.EXE"
    // compares equal whichever separator the platform uses.
    const auto fill = [&](QString s) {
        s.replace(QStringLiteral("<tmp>"), QDir::toNativeSeparators(tmp.path()));
        return QDir::toNativeSeparators(s);
    };
    // The added null must be gone by the time the launcher is called, as the expected program has
    // none. An empty column inserts nothing, which the reader reports as an absent value rather
    // than an empty one.
    if (!pathValue.isEmpty()) m_registry.insert(kMsInfoKey + QStringLiteral("|PATH"), pathValue + QChar(u'\0'));
    if (!locationValue.isEmpty()) m_registry.insert(kLocationKey + QStringLiteral("|MSINFO"), fill(locationValue));
    co_ABOAbout::SetRegistryReader([this](const QString& root, const QString& key, const QString& value)
                                       -> std::optional<QString> {
        if (root != kRoot) return std::nullopt;
        const auto it = m_registry.constFind(key + QLatin1Char('|') + value);
        if (it == m_registry.constEnd()) return std::nullopt;
        return *it;
    });
    co_ABOAbout::SetLauncher([&](const QString& program) {
        // Recorded before answering, so a start that fails is listed as well.
        m_launched << program;
        return launchSucceeds;
    });

    co_ABOAbout box(kHome);
    box.findChild<QPushButton*>(QStringLiteral("cmdSysInfo"))->click();
    // No launch means an empty list, not a list holding one empty string.
    QCOMPARE(m_launched, launched.isEmpty() ? QStringList{} : QStringList{fill(launched)});
    QCOMPARE(m_prompter->Texts(),
             unavailable ? QStringList{QStringLiteral("Información del sistema no disponible")} : QStringList{});
}

void TestAbout::keyValueDropsTrailingNull_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("expected");
    QTest::newRow("trailing null") << QStringLiteral("C:\\x.exe") + QChar(u'\0') << "C:\\x.exe";
    QTest::newRow("no null") << "C:\\x.exe" << "C:\\x.exe";
    // Four characters go in, "ab" and two nulls, and three come out.
    QTest::newRow("only the last null goes") << QStringLiteral("ab") + QChar(u'\0') + QChar(u'\0')
                                             << QStringLiteral("ab") + QChar(u'\0');
    // An empty text still counts as found: GetKeyValue must return true here, unlike for an absent
    // value.
    QTest::newRow("empty text value") << "" << "";
}

void TestAbout::keyValueDropsTrailingNull()
{
    QFETCH(QString, raw);
    QFETCH(QString, expected);
    co_ABOAbout::SetRegistryReader([&](const QString&, const QString&, const QString&) -> std::optional<QString> {
        return raw;
    });
    // The placeholder shows that the empty row really overwrites the output.
    QString out = QStringLiteral("x");
    QVERIFY(co_ABOAbout::GetKeyValue(kRoot, kMsInfoKey, QStringLiteral("PATH"), out));
    QCOMPARE(out, expected);
}

// Creates the QApplication that widgets need. The moc file is included below because a Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
