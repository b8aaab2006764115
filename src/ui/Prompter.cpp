/*
 * Shows messages, questions and file dialogs, and lets another Prompter take over all of them.
 * Callers go through Get(), which returns the object given to Set() or, without one, a built-in
 * instance. The dialogs here are modal and return their answer directly. The three file pickers
 * share one course: clean the title, apply the name-only icon provider, set the starting point,
 * run, and return a path with native separators.
 */
#include "ui/Prompter.h"

#include "ui/FrmMsg.h"
#include "ui/NameOnlyIconProvider.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {
// The one slot that Get() and Set() share. It does not own the object, which must outlive its use
// or be replaced first; Set(nullptr) brings the built-in instance back.
Prompter*& current()
{
    static Prompter* p = nullptr;
    return p;
}

QMessageBox::Icon boxIcon(Prompter::Icon icon)
{
    switch (icon) {
    case Prompter::Icon::Information: return QMessageBox::Information;
    case Prompter::Icon::Exclamation:
    case Prompter::Icon::Warning: return QMessageBox::Warning;
    case Prompter::Icon::Critical: return QMessageBox::Critical;
    case Prompter::Icon::Question: return QMessageBox::Question;
    case Prompter::Icon::None: break;
    }
    // Reached by None and by a value outside the enumeration.
    return QMessageBox::NoIcon;
}

// A title bar shows its text as it is: the accelerator mark of a command's caption
// ("&Guardar") is left out, and a doubled one ("&&") stands for itself.
QString titleText(const QString& caption)
{
    QString out;
    out.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == QLatin1Char('&')) {
            // A single mark is skipped, also at the very end of the text. For a doubled one the
            // index moves to the second, which is then appended: "&Guardar" gives "Guardar" and "A
            // && B" gives "A & B".
            if (i + 1 >= caption.size() || caption.at(i + 1) != QLatin1Char('&')) continue;
            ++i;
        }
        out.append(caption.at(i));
    }
    return out;
}
} // namespace

Prompter& Prompter::Get()
{
    static Prompter standard;
    return current() ? *current() : standard;
}

void Prompter::Set(Prompter* prompter) { current() = prompter; }

void Prompter::Show(QWidget* parent, const QString& text, Icon icon, const QString& title)
{
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, parent);
    // The caption is set by hand, so it is Spanish whether or not Qt's translations are loaded.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Aceptar"));
    box.exec();
}

bool Prompter::AskYesNo(QWidget* parent, const QString& text, Icon icon, const QString& title, bool defaultNo,
                        const QString& detail)
{
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Yes | QMessageBox::No, parent);
    if (!detail.isEmpty()) box.setInformativeText(detail);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Sí"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&No"));
    // The default button is the one Enter presses; defaultNo keeps a hasty Enter from confirming.
    box.setDefaultButton(defaultNo ? QMessageBox::No : QMessageBox::Yes);
    // Escape or closing the box counts as No, the only button with that role, so true needs a
    // press of Sí.
    return box.exec() == QMessageBox::Yes;
}

QString Prompter::Msg(QWidget* parent, const QString& text, const QString& b1, const QString& b2, const QString& b3)
{
    FrmMsg dialog(parent);
    return dialog.Msg(text, b1, b2, b3);
}

QString Prompter::BrowseForFolder(QWidget* parent, const QString& title, const QString& current)
{
    QFileDialog dialog(parent, titleText(title));
    // Comes before the starting folder is set, so that folder is listed with the name-only
    // provider in place.
    NameOnlyIconProvider::Apply(dialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setDirectory(current.isEmpty() ? QDir::homePath() : current);
    // Cancelling gives back the folder passed in, unlike the two file pickers below, which return
    // an empty string. The caller can store the result as it is, but cannot tell a cancel from
    // choosing the same folder.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return current;
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

QString Prompter::OpenFileName(QWidget* parent, const QString& title, const QString& current, const QString& filter)
{
    QFileDialog dialog(parent, titleText(title));
    NameOnlyIconProvider::Apply(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    const QFileInfo at(current);
    // A folder is opened as it is; for a file path the dialog opens its folder with the name
    // filled in, so "/datos/a.txt" opens "/datos" with "a.txt". An empty path matches neither
    // branch and leaves the dialog's own starting folder.
    if (at.isDir()) {
        dialog.setDirectory(current);
    } else if (!current.isEmpty()) {
        dialog.setDirectory(at.absolutePath());
        dialog.selectFile(at.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

QString Prompter::SaveFileName(QWidget* parent, const QString& title, const QString& proposed, const QString& filter,
                               const QString& defaultSuffix, bool confirmOverwrite)
{
    QFileDialog dialog(parent, titleText(title));
    NameOnlyIconProvider::Apply(dialog);
    dialog.setNameFilter(filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added to a name typed without a suffix: "informe" with "pdf" comes back as "informe.pdf".
    dialog.setDefaultSuffix(defaultSuffix);
    // Qt's option is the negative one, hence the inversion.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
    // A bare file name resolves against the process's working directory.
    if (!proposed.isEmpty()) dialog.setDirectory(QFileInfo(proposed).absolutePath());
    dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

void Prompter::Beep() { QApplication::beep(); }
