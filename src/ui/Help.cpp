/*
 * Finds the help pages on disk and opens them, or the program's web pages, in the default browser.
 * F1 goes from the application-wide filter to PageOf, which picks the page for the window, then to
 * PageUrl and OpenUrl; the contents and index commands join that path at openHelpPage. Web
 * addresses are read from the settings file and must pass the scheme check in OpenWebPage before
 * they reach OpenUrl. OpenUrl uses the opener set by SetUrlOpener or, when there is none, the
 * desktop's, and failures come back through a callback that tells the operator.
 */
#include "ui/Help.h"

#include "app/Ansi.h"
#include "session/ProcessState.h"
#include "config/IniFile.h"
#include "ui/Prompter.h"
#include "ui/co_ABOAbout.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QKeyEvent>
#include <QWidget>

namespace {

// Empty until SetUrlOpener is called; OpenUrl takes empty to mean the desktop's opener.
Help::UrlOpener& opener()
{
    static Help::UrlOpener current;
    return current;
}

// Reads the file anew on each call, so an edited address counts from the next use. A missing,
// empty or blank value gives the fallback.
QString webSetting(const QString& iniPath, const char* key, const QString& fallback)
{
    IniFile ini;
    ini.Load(iniPath);
    const QString value = Ansi::ToUnicode(ini.ReadValue("WEB", key, QByteArray())).trimmed();
    return value.isEmpty() ? fallback : value;
}

QString settingsFile(const ProcessState& state)
{
    return state.Cfg.FilePath().isEmpty() ? state.FilePath(QStringLiteral("quento.ini")) : state.Cfg.FilePath();
}

// The desktop's opener. QDesktopServices starts xdg-open and forgets it, so on a machine
// without a browser (xdg-open ends with status 3) nothing at all would happen: xdg-open is
// started here and its exit status read.
void openWithDesktop(const QUrl& url, const std::function<void()>& failed)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty()) {
        // Owned by nothing: where xdg-open runs the browser itself, ending the program must
        // not end the browser.
        auto* process = new QProcess;
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(process, &QProcess::finished, process,
                         [process, failed](int code, QProcess::ExitStatus status) {
                             // A browser that could not be started shows up here as a non-zero
                             // exit code, possibly long after OpenUrl returned.
                             if (status != QProcess::NormalExit || code != 0) failed();
                             process->deleteLater();
                         });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
            // A process that fails to start never emits finished, so the failure is reported and
            // the object deleted here. Other errors, such as a crash, are followed by finished;
            // handling them here as well would report them twice.
            if (error != QProcess::FailedToStart) return;
            failed();
            process->deleteLater();
        });
        process->start(xdgOpen, {url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
        return;
    }
#endif
    // Reached where xdg-open is not used or not found; the return value is then the only sign of
    // failure.
    if (!QDesktopServices::openUrl(url)) failed();
}

void openHelpPage(QWidget* owner, const QUrl& url)
{
    // The viewer here is the default browser; when none can show the page the operator
    // gets the reason and the page's file, so it can be opened by hand.
    Help::OpenUrl(url, [owner = QPointer<QWidget>(owner), url] {
        // The failure can arrive after the owner window has been destroyed; the QPointer is null
        // by then, and the message is shown without a parent.
        Prompter::Get().Show(owner.data(),
                             QStringLiteral("No se pudo abrir la ayuda en el navegador predeterminado: %1")
                                 .arg(QDir::toNativeSeparators(url.toLocalFile())),
                             Prompter::Icon::None, Prompter::DefaultTitle());
    });
}

// F1 pressed in any widget opens the page of its window. It sits on the application, so
// it sees the key before the widget that has the focus, whatever that widget does with keys.
class F1Filter : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returning true ends the key's delivery; false lets it go on to its receiver as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only plain F1 counts: Shift+F1 or Ctrl+F1 passes through, while the keypad flag is
        // ignored.
        if (key->key() != Qt::Key_F1 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        // The application filter also sees keys sent to objects that are not widgets, such as the
        // native window; those pass on, and the key is caught when it reaches a widget.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        event->accept();
        // Holding F1 down opens the page once; the repeats are still swallowed.
        if (!key->isAutoRepeat()) openHelpPage(widget->window(), Help::PageUrl(Help::PageOf(widget->window())));
        return true;
    }
};

} // namespace

namespace Help {

// Pairs a window's class name with its page and optional anchor. The names must match the class
// names exactly, so renaming a window class means changing its entry here too.
QList<WindowPage> WindowPages()
{
    return {{"frmSplash", "primeros-pasos.html#entrar"},
            {"FirstRunPassword", "primeros-pasos.html#primera-vez"},
            {"FormP", "primeros-pasos.html#ventana-principal"},
            {"co_ABOAbout", "primeros-pasos.html#acerca-de"},
            {"FMEDevices", "adquisidores.html"},
            {"FEDevice", "adquisidores.html"},
            {"FLeer", "descarga.html"},
            {"FLeerTodos", "descarga.html#todos"},
            {"FTime", "fecha-hora.html#fecha-hora"},
            {"FCbioReloj", "fecha-hora.html#cambiar-identificacion"},
            {"FBorrarAdq", "borrar.html#base-de-datos"},
            {"FMETouchs", "base-tags.html"},
            {"FETouch", "base-tags.html"},
            {"FTjtas", "suspension.html"},
            {"FVerArch", "informes.html"},
            {"FHoras", "horas.html"},
            {"FMonitor", "monitor.html"},
            {"FEnvios", "envios.html#envios"},
            {"FDestinos", "envios.html#destinos"},
            {"FEDestino", "envios.html#destino"},
            {"FMEUsuario", "usuarios.html"},
            {"FEUsuario", "usuarios.html"},
            {"FCambiarClave", "usuarios.html#cambiar-clave"},
            {"FAud", "auditoria.html"},
            {"FEConfig", "configuracion.html"}};
}

// Climbs from the window through its parent windows until one has an entry. For example, FrmMsg
// has none, so over FLeer it gives "descarga.html". A null window, or a chain without any entry,
// gives the contents page.
QString PageOf(const QWidget* window)
{
    static const QList<WindowPage> pages = WindowPages();
    for (const QWidget* w = window ? window->window() : nullptr; w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        const char* name = w->metaObject()->className();
        for (const WindowPage& p : pages)
            if (qstrcmp(p.window, name) == 0) return QString::fromLatin1(p.page);
    }
    return QStringLiteral("index.html");
}

// The anchor is split off first because fromLocalFile would treat '#' as part of the file name.
// "envios.html#destinos" has it at 11, giving the file "envios.html" and the fragment "destinos";
// without one, left(-1) keeps the whole text.
QUrl PageUrl(const QString& page)
{
    const qsizetype hash = page.indexOf(QLatin1Char('#'));
    QUrl url = QUrl::fromLocalFile(Folder() + page.left(hash));
    if (hash >= 0) url.setFragment(page.mid(hash + 1));
    return url;
}

void InstallF1(QCoreApplication& app)
{
    const QString name = QStringLiteral("helpKeyF1");
    // A repeated call finds the filter by its object name and installs nothing more. The
    // application owns the filter.
    if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* filter = new F1Filter(&app);
    filter->setObjectName(name);
    app.installEventFilter(filter);
}

// Passing an empty function brings back the desktop's opener.
void SetUrlOpener(UrlOpener o) { opener() = std::move(o); }

// With an opener set, failed runs before this returns; with the desktop's it may run later from
// the event loop, so it must not hold references to the caller's locals.
void OpenUrl(const QUrl& url, const std::function<void()>& failed)
{
    if (!opener()) return openWithDesktop(url, failed);
    if (!opener()(url)) failed();
}

// Looks beside the program first, then in the installed layout: for "/usr/bin" that is
// "/usr/bin/help", then "/usr/share/quento/help". A folder counts only if it holds index.html;
// when neither does, the one beside the program is returned, so callers still get a path to name
// in their message. The result ends in '/', as callers append the page name directly.
QString FolderFor(const QString& programDir)
{
    const QDir dir(programDir);
    const QString beside = dir.filePath(QStringLiteral("help"));
    const QString installed = QDir::cleanPath(dir.filePath(QStringLiteral("../share/quento/help")));
    for (const QString& folder : {beside, installed})
        if (QFileInfo(folder + QStringLiteral("/index.html")).isFile()) return folder + QLatin1Char('/');
    return beside + QLatin1Char('/');
}

QString Folder() { return FolderFor(QCoreApplication::applicationDirPath()); }

QUrl ContentsUrl() { return QUrl::fromLocalFile(Folder() + QStringLiteral("index.html")); }
QUrl IndexUrl() { return QUrl::fromLocalFile(Folder() + QStringLiteral("indice.html")); }

QString HomePage(const QString& iniPath)
{
    return webSetting(iniPath, "INICIO", QString::fromLatin1(kDefaultHomePage));
}

QString UpdatesPage(const QString& iniPath)
{
    // Without a SITIO value the site is the home page, itself either configured or the default.
    // All trailing slashes are dropped before the fixed path is added.
    QString site = webSetting(iniPath, "SITIO", HomePage(iniPath));
    while (site.endsWith(QLatin1Char('/'))) site.chop(1);
    return site + QString::fromLatin1(kUpdatesPath);
}

void Contents(QWidget* owner) { openHelpPage(owner, ContentsUrl()); }
void Index(QWidget* owner) { openHelpPage(owner, IndexUrl()); }

void OpenWebPage(const QString& address)
{
    // fromUserInput completes an address typed without a scheme, so a bare host name becomes an
    // http one and passes the check below.
    const QUrl url = QUrl::fromUserInput(address);
    // The addresses come from a settings file: only web pages are handed to the desktop, so
    // a value naming a local file or program never gets opened or run from here.
    const bool web = url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    // Shown both for a refused address and for a browser that failed, with the address as it was
    // configured.
    const auto failed = [address] {
        Prompter::Get().Show(nullptr,
                             QStringLiteral("No se pudo abrir la página %1 en el navegador predeterminado").arg(address),
                             Prompter::Icon::None, Prompter::DefaultTitle());
    };
    if (web) OpenUrl(url, failed);
    else failed();
}

void OpenHomePage(const ProcessState& state) { OpenWebPage(HomePage(settingsFile(state))); }
void OpenUpdatesPage(const ProcessState& state) { OpenWebPage(UpdatesPage(settingsFile(state))); }

// Blocks until the box is closed; the home page address is looked up again each time it opens.
void About(QWidget* owner, const ProcessState& state)
{
    co_ABOAbout box(HomePage(settingsFile(state)), owner);
    box.exec();
}

} // namespace Help
