/*
 * Checks the help and web commands: which address each one opens, what the user is told when it
 * cannot be opened, which page F1 gives for a window, and whether the help pages themselves are
 * complete. Most tests put a recorder in place of the program's URL opener, so an address ends up
 * in a list and no browser starts. The recorder and the prompter are set up before each test row
 * and taken away after it. The last tests look at real folders: the pages as built, and the choice
 * between the two places they may lie in.
 */
#include "ui/Help.h"

#include "session/ProcessState.h"
#include "config/IniFile.h"
#include "ui/FAud.h"
#include "ui/FDestinos.h"
#include "ui/FEnvios.h"
#include "ui/FHoras.h"
#include "ui/FMonitor.h"
#include "ui/FCbioReloj.h"
#include "ui/FMEDevices.h"
#include "ui/FTime.h"
#include "ui/FormP.h"
#include "ui/co_ABOAbout.h"
#include "ui/frmSplash.h"

#include "TestPrompter.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QMenuBar>
#include <QTimer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

class TestHelp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void helpCommandsOpenTheirPage_data();
    void helpCommandsOpenTheirPage();
    void helpFailureShowsWhy();
    void desktopOpenerReportsNoBrowser_data();
    void desktopOpenerReportsNoBrowser();
    void webAddressesFromSettings_data();
    void webAddressesFromSettings();
    void webFailureShowsTheAddress_data();
    void webFailureShowsTheAddress();
    void menuItemsOpenPagesWithoutAuditLines_data();
    void menuItemsOpenPagesWithoutAuditLines();
    void aboutItemShowsTheConfiguredHomePage();
    void f1OpensTheWindowsPage_data();
    void f1OpensTheWindowsPage();
    void everyWindowsPageIsThere();
    void everyWindowOfTheMenusHasItsPage();
    void helpPagesLieBesideTheProgram();
    void helpFolderBesideOrInstalled_data();
    void helpFolderBesideOrInstalled();

private:
    // The settings file of the test's temporary folder; the web tests write it before they ask for
    // an address.
    QString iniPath() const { return m_dir->filePath(QStringLiteral("quento.ini")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestPrompter> m_prompter;
    std::unique_ptr<TestSupport::FixedNow> m_now;
    // Every address handed to the opener, in order, including those whose opening was made to
    // fail.
    QList<QUrl> m_opened;
    // What the recording opener answers; false plays a machine on which no browser starts.
    bool m_openSucceeds = true;
};

void TestHelp::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_prompter = std::make_unique<TestPrompter>();
    m_now = std::make_unique<TestSupport::FixedNow>(QDateTime(QDate(2024, 3, 20), QTime(10, 0)));
    m_opened.clear();
    m_openSucceeds = true;
    // The recorder captures this object and serves the whole program, so cleanup has to take it
    // out again.
    Help::SetUrlOpener([this](const QUrl& url) {
        m_opened.append(url);
        return m_openSucceeds;
    });
}

void TestHelp::cleanup()
{
    // A null opener brings back the one that uses the desktop. The rest is then undone in the
    // reverse order of init.
    Help::SetUrlOpener(nullptr);
    m_now.reset();
    m_prompter.reset();
    m_dir.reset();
}

void TestHelp::helpCommandsOpenTheirPage_data()
{
    QTest::addColumn<bool>("contents");
    QTest::addColumn<QString>("page");
    QTest::newRow("Contenido") << true << "index.html";
    QTest::newRow("Buscar Ayuda Sobre") << false << "indice.html";
}

void TestHelp::helpCommandsOpenTheirPage()
{
    QFETCH(bool, contents);
    QFETCH(QString, page);
    // Both commands accept a null parent window, which lets them be tested without the main
    // window.
    contents ? Help::Contents(nullptr) : Help::Index(nullptr);
    QCOMPARE(m_opened.size(), 1);
    QVERIFY(m_opened[0].isLocalFile());
    // Compared as absolute paths, so the page must lie in the help folder of the program's own
    // folder and not of the current one.
    QCOMPARE(QFileInfo(m_opened[0].toLocalFile()).absoluteFilePath(),
             QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("help/") + page));
    QVERIFY(m_prompter->shown.isEmpty());
}

void TestHelp::helpFailureShowsWhy()
{
    m_openSucceeds = false;
    Help::Index(nullptr);
    QCOMPARE(m_prompter->shown.size(), 1);
    const TestPrompter::Shown& s = m_prompter->shown[0];
    QCOMPARE(s.kind, QStringLiteral("show"));
    QCOMPARE(s.icon, Prompter::Icon::None);
    QCOMPARE(s.title, QStringLiteral("quento"));
    QVERIFY2(s.text.startsWith(QStringLiteral("No se pudo abrir la ayuda en el navegador predeterminado: ")),
             qPrintable(s.text));
    // The message closes with the path of the page, so the user can still open it by hand.
    QVERIFY2(s.text.endsWith(QDir::toNativeSeparators(QStringLiteral("help/indice.html"))), qPrintable(s.text));
}

void TestHelp::desktopOpenerReportsNoBrowser_data()
{
    // A stand-in for xdg-open on PATH, ending as the real one does: 0 handed to a browser,
    // 3 no program for the page (a machine without a browser), 4 the browser failed. "none":
    // no xdg-open at all.
    QTest::addColumn<QString>("xdgOpen");
    QTest::addColumn<bool>("said");
    // The second column says whether the failure message must appear: only an exit code of 0
    // counts as success, and a killed or absent program counts as failure.
    QTest::newRow("a browser shows it") << "exit 0" << false;
    QTest::newRow("no browser") << "exit 3" << true;
    QTest::newRow("the browser failed") << "exit 4" << true;
    QTest::newRow("killed") << "kill -9 $$" << true;
    QTest::newRow("no xdg-open") << "none" << true;
}

void TestHelp::desktopOpenerReportsNoBrowser()
{
    QFETCH(QString, xdgOpen);
    QFETCH(bool, said);
    // This test needs the real desktop opener, so the recorder from init is taken out.
    Help::SetUrlOpener(nullptr);
    QTemporaryDir bin;
    const QString args = bin.filePath("args");
    if (xdgOpen != "none") {
        // The script first writes its arguments to a file and then ends in the way the row asks.
        // It gets by with commands built into the shell, as PATH will hold no system folder.
        TestSupport::WriteFile(bin.filePath("xdg-open"),
                               QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >'%1'\n%2\n").arg(args, xdgOpen).toUtf8());
        QVERIFY(QFile::setPermissions(bin.filePath("xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    // PATH is cut down to the temporary folder, so an xdg-open installed on the machine cannot be
    // found, also in the row that has none.
    qputenv("PATH", bin.path().toLocal8Bit());
    // Puts PATH back on every way out, including the early return of a check that fails.
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    Help::Contents(nullptr);
    const QString page = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("help/index.html"));
    if (xdgOpen != "none") {
        // The script runs on its own, so its file is waited for, and then its content too: the
        // file exists a moment before the text is in it.
        QTRY_VERIFY(QFile::exists(args));
        QTRY_COMPARE(TestSupport::ReadFile(args), page.toUtf8() + "\n");
    }
    if (said) {
        // The failure is known only once the script has ended, later than the call that started
        // it, hence the wait for the message.
        QTRY_COMPARE(m_prompter->shown.size(), 1);
        QCOMPARE(m_prompter->shown[0].text,
                 QStringLiteral("No se pudo abrir la ayuda en el navegador predeterminado: %1").arg(QDir::toNativeSeparators(page)));
    } else {
        QTest::qWait(300); // xdg-open has ended by now: nothing to say
        QVERIFY(m_prompter->shown.isEmpty());
    }
}

void TestHelp::webAddressesFromSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("updates");
    // A settings file without a WEB section gives the built-in home page, and the updates page is
    // built from it.
    QTest::newRow("no file section: placeholders")
        << QByteArray("[COMMON]\r\nVERSION=2\r\n") << "https://www.quento.example"
        << "https://www.quento.example/dwnquento_sp.html";
    QTest::newRow("home page only") << QByteArray("[WEB]\r\nINICIO=http://tavin.test\r\n") << "http://tavin.test"
                                    << "http://tavin.test/dwnquento_sp.html";
    // The page name is joined with exactly one slash, whether or not the home page ends in one.
    QTest::newRow("trailing slash is not doubled")
        << QByteArray("[WEB]\r\nINICIO=http://tavin.test/\r\n") << "http://tavin.test/"
        << "http://tavin.test/dwnquento_sp.html";
    // Section and key names are found in whatever case, with spaces allowed round the equals sign.
    // SITIO, when present, replaces the home page as the base of the updates page.
    QTest::newRow("own site for updates")
        << QByteArray("[web]\r\ninicio = http://tavin.test/es/inicio.html\r\nSitio=https://descargas.tavin.test\r\n")
        << "http://tavin.test/es/inicio.html" << "https://descargas.tavin.test/dwnquento_sp.html";
    // Blanks alone count as no value, so both keys fall back as if they were not there.
    QTest::newRow("blank values take the placeholders")
        << QByteArray("[WEB]\r\nINICIO=  \r\nSITIO=\r\n") << "https://www.quento.example"
        << "https://www.quento.example/dwnquento_sp.html";
    // The address is handed back as written, without a scheme; only opening it turns it into an
    // http address.
    QTest::newRow("no scheme: a web page all the same")
        << QByteArray("[WEB]\r\nINICIO=www.tavin.test\r\n") << "www.tavin.test"
        << "www.tavin.test/dwnquento_sp.html";
}

void TestHelp::webAddressesFromSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, home);
    QFETCH(QString, updates);
    TestSupport::WriteFile(iniPath(), ini);
    QCOMPARE(Help::HomePage(iniPath()), home);
    QCOMPARE(Help::UpdatesPage(iniPath()), updates);
    Help::OpenWebPage(Help::UpdatesPage(iniPath()));
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened[0], QUrl::fromUserInput(updates));
    QCOMPARE(m_opened[0].scheme().left(4), QStringLiteral("http"));
    QVERIFY(m_prompter->shown.isEmpty());
}

void TestHelp::webFailureShowsTheAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("browserStarts");
    QTest::addColumn<bool>("handedOver");
    // The only row that gets as far as the opener: the address is a web page, but the browser does
    // not start.
    QTest::newRow("no browser") << "https://www.quento.example" << false << true;
    // The opener would succeed in this row and the next two, so the message can only come from the
    // check made before it, which lets through nothing but web addresses.
    QTest::newRow("a local program is not a web page") << "file:///usr/bin/xterm" << true << false;
    QTest::newRow("a local path is not a web page") << "/usr/bin/xterm" << true << false;
    QTest::newRow("mail is not a web page") << "mailto:ventas@quento.example" << true << false;
}

void TestHelp::webFailureShowsTheAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, browserStarts);
    QFETCH(bool, handedOver);
    m_openSucceeds = browserStarts;
    Help::OpenWebPage(address);
    // Counting the calls tells a refused address from one that was tried and failed, as the
    // message is the same for both.
    QCOMPARE(m_opened.size(), handedOver ? 1 : 0);
    QCOMPARE(m_prompter->Texts(),
             QStringList{QStringLiteral("No se pudo abrir la página %1 en el navegador predeterminado").arg(address)});
    QCOMPARE(m_prompter->shown[0].icon, Prompter::Icon::None);
}

void TestHelp::menuItemsOpenPagesWithoutAuditLines_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("Administrador") << 2;
    QTest::newRow("B\xc3\xa1sico") << 0;
}

void TestHelp::menuItemsOpenPagesWithoutAuditLines()
{
    QFETCH(int, level);
    auto state = UiTest::LoggedIn(*m_dir, qint16(level));
    // The file is loaded, changed and saved again, so the settings written by the login stay
    // beside the new home page.
    IniFile ini;
    ini.Load(state->Cfg.FilePath());
    ini.WriteValue("WEB", "INICIO", "http://tavin.test");
    QVERIFY(ini.Save(state->Cfg.FilePath()));
    FormP w(*state);
    // Counts the audit lines of 20/03/2024, the day on which the held clock stands, so a line
    // written during the test would be found.
    const auto auditRows = [&] { return state->Audit.GetRecords(QDate(2024, 3, 20), QDate(2024, 3, 20)).Rows.size(); };
    // Taken after the main window is built, so only lines added by the menu items can change the
    // count.
    const qsizetype before = auditRows();
    for (const char* name : {"HelpContents", "mnuBuscarAyudaSobre", "mnuTavinOnline", "mnuCheckUpdates"}) {
        QAction* a = w.NamedAction(QString::fromLatin1(name));
        QVERIFY2(a && a->isEnabled(), name);
        a->trigger();
    }
    // One address for each item, in the order in which the items were triggered.
    QCOMPARE(m_opened.size(), 4);
    QVERIFY(m_opened[0].toLocalFile().endsWith(QStringLiteral("/help/index.html")));
    QVERIFY(m_opened[1].toLocalFile().endsWith(QStringLiteral("/help/indice.html")));
    QCOMPARE(m_opened[2], QUrl(QStringLiteral("http://tavin.test")));
    QCOMPARE(m_opened[3], QUrl(QStringLiteral("http://tavin.test/dwnquento_sp.html")));
    QCOMPARE(auditRows(), before);
    QCOMPARE(w.NamedAction(QStringLiteral("HelpContents"))->text(), QStringLiteral("&Contenido"));
}

void TestHelp::aboutItemShowsTheConfiguredHomePage()
{
    auto state = UiTest::LoggedIn(*m_dir, 0);
    IniFile ini;
    ini.Load(state->Cfg.FilePath());
    ini.WriteValue("WEB", "INICIO", "http://tavin.test");
    QVERIFY(ini.Save(state->Cfg.FilePath()));
    FormP w(*state);
    QString shownAddress;
    bool wasModal = false;
    // Has to be armed before the trigger, which returns only after the box has been closed by
    // cmdOK.
    UiTest::WhenModal<co_ABOAbout>([&](co_ABOAbout* box) {
        wasModal = box->isModal();
        shownAddress = box->findChild<QLabel*>(QStringLiteral("lblWeb"))->text();
        box->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
    });
    QAction* about = w.NamedAction(QStringLiteral("ay0"));
    QVERIFY(about->isEnabled());
    about->trigger();
    QVERIFY(wasModal);
    QCOMPARE(shownAddress, QStringLiteral("http://tavin.test"));
    // The box shows the address but does not open it by itself.
    QVERIFY(m_opened.isEmpty());
}

void TestHelp::f1OpensTheWindowsPage_data()
{
    // The page and the section are the file name and the part after the # of the opened address;
    // an empty section means the top of the page.
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("section");
    QTest::newRow("login") << "frmSplash" << "primeros-pasos.html" << "entrar";
    QTest::newRow("main window") << "FormP" << "primeros-pasos.html" << "ventana-principal";
    QTest::newRow("Fecha y Hora") << "FTime" << "fecha-hora.html" << "fecha-hora";
    QTest::newRow("Cambiar identificación") << "FCbioReloj" << "fecha-hora.html" << "cambiar-identificacion";
    QTest::newRow("collector list") << "FMEDevices" << "adquisidores.html" << "";
    QTest::newRow("audit viewer") << "FAud" << "auditoria.html" << "";
    QTest::newRow("worked hours") << "FHoras" << "horas.html" << "";
    QTest::newRow("Monitor") << "FMonitor" << "monitor.html" << "";
    QTest::newRow("Envíos") << "FEnvios" << "envios.html" << "envios";
    QTest::newRow("Destinos") << "FDestinos" << "envios.html" << "destinos";
    QTest::newRow("destination form") << "FEDestino" << "envios.html" << "destino";
    // A message box has no page of its own: the page of the window it stands over.
    QTest::newRow("message box over Fecha y Hora") << "box over FTime" << "fecha-hora.html" << "fecha-hora";
    QTest::newRow("a window without a page") << "QDialog" << "index.html" << "";
}

void TestHelp::f1OpensTheWindowsPage()
{
    QFETCH(QString, window);
    QFETCH(QString, page);
    QFETCH(QString, section);
    Help::InstallF1(*qApp);
    Help::InstallF1(*qApp); // once is enough: a second call adds nothing
    auto state = UiTest::LoggedIn(*m_dir);
    // The owner is declared first so that it is destroyed last. The message box is its child: with
    // the owner gone first, Qt would delete the box and the pointer below would delete it again.
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<QWidget> w;
    if (window == QLatin1String("frmSplash")) w = std::make_unique<frmSplash>();
    else if (window == QLatin1String("FormP")) w = std::make_unique<FormP>(*state);
    else if (window == QLatin1String("FTime")) w = std::make_unique<FTime>(*state);
    else if (window == QLatin1String("FCbioReloj")) w = std::make_unique<FCbioReloj>(*state);
    else if (window == QLatin1String("FMEDevices")) w = std::make_unique<FMEDevices>(*state);
    else if (window == QLatin1String("FAud")) w = std::make_unique<FAud>(*state);
    else if (window == QLatin1String("FHoras")) w = std::make_unique<FHoras>(*state);
    else if (window == QLatin1String("FMonitor")) w = std::make_unique<FMonitor>(*state);
    else if (window == QLatin1String("FEnvios")) w = std::make_unique<FEnvios>(*state);
    else if (window == QLatin1String("FDestinos")) w = std::make_unique<FDestinos>(*state);
    else if (window == QLatin1String("FEDestino")) w = std::make_unique<FEDestino>(Destination(), state->StartFolder());
    else if (window == QLatin1String("box over FTime")) {
        // The box gets a real parent, since its help page is found through the window it stands
        // over.
        owner = std::make_unique<FTime>(*state);
        w = std::make_unique<QMessageBox>(QMessageBox::Information, QStringLiteral("quento"), QStringLiteral("texto"),
                                          QMessageBox::Ok, owner.get());
    } else w = std::make_unique<QDialog>();
    w->show();
    // The key goes to whatever has the focus inside the window: a text box, a list, a button.
    QWidget* target = w->findChild<QLineEdit*>();
    // Where there is a text box the key goes there, which shows that F1 works from inside a window
    // and not only when the window itself has the focus.
    if (!target) target = w.get();
    QTest::keyClick(target, Qt::Key_F1);
    // Exactly one address although the F1 handling was installed twice; a second handler would
    // open the page a second time.
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened[0].fileName(), page);
    QCOMPARE(m_opened[0].fragment(), section);
    QCOMPARE(QFileInfo(m_opened[0].toLocalFile()).absolutePath(),
             QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("help")));
    // Other keys and F1 with a modifier are left to the window.
    QTest::keyClick(target, Qt::Key_F1, Qt::ShiftModifier);
    // The count is still one after Shift+F1 and F2.
    QTest::keyClick(target, Qt::Key_F2);
    QCOMPARE(m_opened.size(), 1);
}

void TestHelp::everyWindowsPageIsThere()
{
    // From the folder of the test program up two levels and down to the pages of the application,
    // where the build puts them.
    const QDir help(QCoreApplication::applicationDirPath() + QStringLiteral("/../../apps/quento/help"));
    QSet<QString> windows;
    for (const Help::WindowPage& p : Help::WindowPages()) {
        // Each window may stand in the table once only; a second entry would leave it open which
        // page belongs to it.
        QVERIFY2(!windows.contains(QString::fromLatin1(p.window)), p.window);
        windows.insert(QString::fromLatin1(p.window));
        // An entry is a file name, with a section after # if needed: "envios.html#destinos" asks
        // for the file envios.html and for an element with the id destinos in it.
        const QStringList parts = QString::fromLatin1(p.page).split(QLatin1Char('#'));
        QVERIFY2(help.exists(parts[0]), p.page);
        if (parts.size() > 1) {
            const QString text = QString::fromUtf8(TestSupport::ReadFile(help.filePath(parts[0])));
            QVERIFY2(text.contains(QStringLiteral("id=\"%1\"").arg(parts[1])), p.page);
        }
    }
}

void TestHelp::everyWindowOfTheMenusHasItsPage()
{
    // Every command of the main window's menus is run as an administrator, and every window it
    // opens is caught as it shows: its help page must be its own (a stock window, a message
    // or a wait box, the page of the window it stands over). A list dialog's Agregar is
    // pressed too, to reach the form it opens. Nothing is kept: each window is closed again.
    auto state = UiTest::LoggedIn(*m_dir, 2);
    // No collector is reached: the fallback port does not exist here.
    state->Engine.SetPortResolver([](int) { return QStringLiteral("/nonexistent/ttyQ"); });
    const QDir help(QCoreApplication::applicationDirPath() + QStringLiteral("/../../apps/quento/help"));
    FormP w(*state);
    w.show();
    // The walk starts when the main window is really on screen, since the catcher passes over
    // windows that are not visible.
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Marked on the window itself: a new window may take the address of one closed before.
    const char* caught = "caughtByTheTest";
    // The windows already there, the main window among them, are marked so that the catcher
    // neither checks nor closes them.
    for (QWidget* t : QApplication::topLevelWidgets()) t->setProperty(caught, true);
    QSet<QString> opened;
    QStringList without;
    // QPointer turns null when its dialog is deleted, so the catcher can go on looking through
    // this list after dialogs are gone.
    QList<QPointer<QWidget>> added; // list dialogs whose Agregar ran
    // True if the file exists and, when the page names a section, the file has an element with
    // that id.
    const auto pageThere = [&](const QString& page) {
        const QStringList parts = page.split(QLatin1Char('#'));
        if (!help.exists(parts[0])) return false;
        return parts.size() < 2 ||
               QString::fromUtf8(TestSupport::ReadFile(help.filePath(parts[0]))).contains(QStringLiteral("id=\"%1\"").arg(parts[1]));
    };
    QTimer catcher;
    // A modal window keeps the trigger that opened it from returning, but timers go on firing in
    // its event loop, so the check and the closing are done here.
    QObject::connect(&catcher, &QTimer::timeout, [&] {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            if (t->property(caught).toBool() || !t->isVisible()) continue;
            // Marked before anything else, so the next tick does not take the same window for a
            // new one while it is still closing.
            t->setProperty(caught, true);
            const QString name = QString::fromLatin1(t->metaObject()->className());
            opened.insert(name);
            bool own = false;
            // True when the table lists this very class, and not merely a window it stands over.
            for (const Help::WindowPage& p : Help::WindowPages()) own = own || name == QLatin1String(p.window);
            const QString page = Help::PageOf(t);
            const bool stock = name.startsWith(QLatin1Char('Q'));
            // The index page is what a window without a page gets, so it counts as missing here.
            // Classes whose name begins with Q are Qt's own and need no entry in the table.
            if ((!own && !stock) || page == QLatin1String("index.html") || !pageThere(page))
                without << QStringLiteral("%1 (%2)").arg(name, page);
            // Agregar is pressed from the dialog's own loop (a timer does not fire inside its
            // own handler), and the dialog closed once the form it opened was caught.
            QPushButton* agregar = nullptr;
            // Only a button that can be pressed counts: a list dialog that offers no Agregar at
            // this moment is closed like any other window.
            for (QPushButton* b : t->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("&Agregar") && b->isEnabled() && b->isVisible()) agregar = b;
            if (agregar) {
                // The click returns only when the form it opened has been closed by a later tick,
                // and the list dialog is noted after that. With the button as context, the call is
                // dropped if the button is deleted first.
                QTimer::singleShot(0, agregar, [agregar, t, &added] {
                    agregar->click();
                    added << t;
                });
                // The list dialog stays open for now; its form is caught as a window of its own.
                continue;
            }
            // reject ends a dialog's event loop, so the trigger that opened it can return; other
            // windows are just closed.
            if (auto* d = qobject_cast<QDialog*>(t)) d->reject();
            else t->close();
        }
        // A list dialog is closed only when it is the active modal window, that is, when no form
        // or message is left above it.
        for (const QPointer<QWidget>& t : std::as_const(added))
            if (t && t->isVisible() && QApplication::activeModalWidget() == t) qobject_cast<QDialog*>(t)->reject();
    });
    catcher.start(20);
    QStringList run;
    // A std::function and not a plain lambda, because it calls itself for submenus.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu()) {
                walk(a->menu());
                continue;
            }
            // Disabled items would do nothing when triggered, and mnuSalir is left out of the
            // walk.
            if (a->isSeparator() || !a->isEnabled() || a->objectName() == QLatin1String("mnuSalir")) continue;
            run << a->objectName();
            a->trigger();
            // Three ticks of the catcher, which runs every 20 ms: enough for a window that does
            // not hold up the trigger to be seen and closed.
            QTest::qWait(60); // a window that is not modal is caught too
        }
    };
    for (QAction* top : w.menuBar()->actions())
        if (top->menu()) walk(top->menu());
    catcher.stop();
    // All windows without a page are reported together, each with the page it got, so one run
    // shows the whole list.
    QVERIFY2(without.isEmpty(), qPrintable(without.join(QStringLiteral(", "))));
    // The walk reached the windows it is meant to: the menus' own, and the forms behind Agregar.
    for (const char* expected : {"FMonitor", "FEnvios", "FDestinos", "FEDestino", "FHoras", "FEDevice", "FEUsuario",
                                 "FAud", "FEConfig", "FLeer", "co_ABOAbout"})
        QVERIFY2(opened.contains(QString::fromLatin1(expected)),
                 qPrintable(QStringLiteral("%1 not opened by %2").arg(QString::fromLatin1(expected), run.join(QLatin1Char(' ')))));
}

void TestHelp::helpPagesLieBesideTheProgram()
{
    // The build puts the pages beside the desktop program, in apps/quento/help.
    const QDir help(QCoreApplication::applicationDirPath() + QStringLiteral("/../../apps/quento/help"));
    QVERIFY2(help.exists(), qPrintable(help.absolutePath()));
    QVERIFY(help.exists(QStringLiteral("index.html")));
    QVERIFY(help.exists(QStringLiteral("indice.html")));

    // Every page is UTF-8 with a title; every local link leads to a page that is there; every
    // page can be reached from the contents or the index.
    const QRegularExpression link(QStringLiteral("(?:href|src)=\"([^\"#]+)(?:#[^\"]*)?\""));
    QSet<QString> linkedFromEntries;
    const QStringList pages = help.entryList({QStringLiteral("*.html")}, QDir::Files);
    // There must be more than the two entry pages, or the checks on linked pages would pass with
    // nothing to look at.
    QVERIFY(pages.size() > 2);
    for (const QString& page : pages) {
        const QByteArray bytes = TestSupport::ReadFile(help.filePath(page));
        const QString text = QString::fromUtf8(bytes);
        // Bytes that are not valid UTF-8 become a replacement character when read, so writing the
        // text back gives other bytes.
        QVERIFY2(text.toUtf8() == bytes, qPrintable(page));
        QVERIFY2(text.contains(QStringLiteral("<meta charset=\"utf-8\">")), qPrintable(page));
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("<title>[^<]+</title>"))), qPrintable(page));
        // The pattern keeps the file and drops the section: "envios.html#destinos" gives
        // envios.html. A link inside the same page, such as "#top", has no file part and is not
        // matched.
        for (auto it = link.globalMatch(text); it.hasNext();) {
            const QString target = it.next().captured(1);
            // Addresses with a scheme lead out of the help folder and are not checked.
            if (target.contains(QStringLiteral("://"))) continue;
            QVERIFY2(help.exists(target), qPrintable(page + QStringLiteral(" -> ") + target));
            // Only links from the two entry pages are collected, so a page reached just through
            // some other page does not count as reachable.
            if (page == QStringLiteral("index.html") || page == QStringLiteral("indice.html"))
                linkedFromEntries.insert(target);
        }
    }
    for (const QString& page : pages) {
        if (page == QStringLiteral("index.html") || page == QStringLiteral("indice.html")) continue;
        QVERIFY2(linkedFromEntries.contains(page), qPrintable(page));
    }
}

void TestHelp::helpFolderBesideOrInstalled_data()
{
    // A program in bin/ with its pages in bin/help, in share/quento/help (the installed
    // layout), in both or in neither.
    QTest::addColumn<bool>("beside");
    // The folder is judged by its index.html: the two flags say which of the folders gets one, and
    // "expected" is the folder to be chosen, with its closing slash.
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("junto al programa") << true << false << "bin/help/";
    QTest::newRow("instalado") << false << true << "share/quento/help/";
    // With pages in both places the ones beside the program win, so a built program shows its own
    // pages and not the installed ones.
    QTest::newRow("ambos: gana el del programa") << true << true << "bin/help/";
    // With no pages at all a folder is still named, so the failure message has a path to show.
    QTest::newRow("ninguno: se nombra el del programa") << false << false << "bin/help/";
}

void TestHelp::helpFolderBesideOrInstalled()
{
    QFETCH(bool, beside);
    QFETCH(bool, installed);
    QFETCH(QString, expected);
    const QDir root(m_dir->path());
    // Both folders exist; one without its contents page does not count.
    QVERIFY(root.mkpath(QStringLiteral("bin/help")));
    // Made in every row, so finding the folder alone cannot decide the choice.
    QVERIFY(root.mkpath(QStringLiteral("share/quento/help")));
    if (beside) TestSupport::WriteFile(root.filePath(QStringLiteral("bin/help/index.html")), "<html></html>");
    if (installed) TestSupport::WriteFile(root.filePath(QStringLiteral("share/quento/help/index.html")), "<html></html>");
    // The function gets the program's folder, bin, and finds the installed pages from there, in
    // share beside it.
    QCOMPARE(Help::FolderFor(root.filePath(QStringLiteral("bin"))), root.filePath(expected));
}

// The tests build windows and send keys, so they need the QApplication that this macro creates
// before it runs the slots.
QTEST_MAIN(TestHelp)
#include "tst_help.moc"
