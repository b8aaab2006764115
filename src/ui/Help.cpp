#include "ui/Help.h"

#include "app/ProcessState.h"
#include "ui/Prompter.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace {
void openPage(QWidget* owner, const QString& page)
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help/") + page);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        Prompter::Get().Show(owner, QStringLiteral("No se pudo abrir la ayuda: %1").arg(path),
                             Prompter::Icon::None, Prompter::DefaultTitle());
}
} // namespace

namespace Help {

void Contents(QWidget* owner) { openPage(owner, QStringLiteral("index.html")); }
void Index(QWidget* owner) { openPage(owner, QStringLiteral("indice.html")); }
void OpenHomePage(const ProcessState&) {}
void OpenUpdatesPage(const ProcessState&) {}
void About(QWidget*, const ProcessState&) {}

} // namespace Help
