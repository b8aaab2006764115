#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class QCoreApplication;
class QWidget;
class ProcessState;

// Help pages, the maker's web pages and the about box. Help and web pages open in the
// user's default browser; the pages lie in the folder "help" beside the program or, for an
// installed program, in share/quento/help beside its bin folder (/usr/share/quento/help).
namespace Help {

// Fresh values of the two web settings, [WEB] INICIO and SITIO of quento.ini.
inline constexpr const char* kDefaultHomePage = "https://www.quento.example";
inline constexpr const char* kUpdatesPath = "/dwnquento_sp.html";

// Every page the program opens goes through this; tests put their own in to see the
// address without starting a browser. nullptr puts the desktop's opener back.
using UrlOpener = std::function<bool(const QUrl&)>;
void SetUrlOpener(UrlOpener opener);
// Opens `url` in the default browser. `failed` runs when no browser shows it: at once, or
// (the desktop's opener, xdg-open, runs on its own) when xdg-open ends reporting a failure,
// as it does on a machine without a browser.
void OpenUrl(const QUrl& url, const std::function<void()>& failed);

// The folder of the help pages, with a trailing separator.
QString Folder();
// The same for a program that lies in `programDir`: the first of its two places holding
// index.html; when neither does, the folder beside the program, so a failure names it.
QString FolderFor(const QString& programDir);
QUrl ContentsUrl();
QUrl IndexUrl();

// The maker's home page ([WEB] INICIO) and its updates page: the web site ([WEB] SITIO,
// the home page when missing) followed by "/dwnquento_sp.html". `iniPath` is quento.ini.
QString HomePage(const QString& iniPath);
QString UpdatesPage(const QString& iniPath);

// The help page of each window of the program, by class name: a file of the help folder,
// with a section ("fecha-hora.html#cambiar-identificacion") where the page covers more.
struct WindowPage
{
    const char* window;
    const char* page;
};
QList<WindowPage> WindowPages();
// The page of `window`: its own; for a window without one (a message box, a file picker),
// the page of the window that owns it; the contents when no owner has one.
QString PageOf(const QWidget* window);
QUrl PageUrl(const QString& page);
// F1 opens the help page of the window that has the focus, in every window of the program.
// Installed once, on the application.
void InstallF1(QCoreApplication& app);

void Contents(QWidget* owner);
void Index(QWidget* owner);
void OpenHomePage(const ProcessState& state);
void OpenUpdatesPage(const ProcessState& state);
// Opens a web address (http or https only) with no owner window; a plain message says so
// when it cannot.
void OpenWebPage(const QString& address);
void About(QWidget* owner, const ProcessState& state);

} // namespace Help
