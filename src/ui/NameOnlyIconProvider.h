#pragma once

#include <QFileIconProvider>

class QApplication;
class QFileDialog;

// Icons and type names for file lists from the file's name alone. Qt's own provider reads the
// first bytes of every file it lists to guess its type: opening and closing quento.qdf that way
// drops every lock this process holds on it (POSIX locks belong to the process, not to the
// descriptor), another program then takes itself for the last user and removes the journal
// this program still writes to.
class NameOnlyIconProvider : public QFileIconProvider
{
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

    // The one provider of the process (file models keep a pointer to it).
    static NameOnlyIconProvider* Shared();
    // Our own file dialogs: Qt's dialog (a native one guesses types by reading the files) with
    // this provider, its dates day first (dd/mm/yyyy).
    static void Apply(QFileDialog& dialog);
    // The file models inside a dialog of Qt's (the print dialog's file name completer).
    static void ApplyToChildren(QObject& dialog);
    // Every file model of the program, also those that Qt's own dialogs create (the print
    // dialog's file name completer, its browse button's file dialog), gets this provider before
    // it lists anything; no dialog of the program is a native one.
    static void GuardFileModels(QApplication& app);
};
