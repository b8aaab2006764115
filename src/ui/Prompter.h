#pragma once

#include <QString>

class QWidget;

// Every message box, question, three-button message and folder picker of the program goes
// through the one prompter, so tests can answer them. The default one shows real dialogs.
class Prompter
{
public:
    enum class Icon { None, Information, Exclamation, Warning, Critical, Question };

    virtual ~Prompter() = default;

    // A message with an OK button.
    virtual void Show(QWidget* parent, const QString& text, Icon icon, const QString& title);
    // A Yes/No question; true on Yes. `detail`, when not empty, stands beneath the question in
    // smaller text: what the command acts on.
    virtual bool AskYesNo(QWidget* parent, const QString& text, Icon icon, const QString& title, bool defaultNo,
                          const QString& detail);
    bool AskYesNo(QWidget* parent, const QString& text, Icon icon, const QString& title, bool defaultNo)
    {
        return AskYesNo(parent, text, icon, title, defaultNo, QString());
    }
    // The program's three-button message: "1", "2" or "3" for the button clicked.
    virtual QString Msg(QWidget* parent, const QString& text, const QString& b1, const QString& b2,
                        const QString& b3);
    // The chosen folder, or `current` unchanged when cancelled.
    virtual QString BrowseForFolder(QWidget* parent, const QString& title, const QString& current);
    // A file to read: its path, or an empty text when cancelled. `filter` is a file dialog
    // filter ("Nombre (*.ext)").
    virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& current, const QString& filter);
    // The save dialog: the chosen path, or an empty text when cancelled. `confirmOverwrite`
    // false leaves the question about an existing file to the caller.
    virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& proposed, const QString& filter,
                                 const QString& defaultSuffix, bool confirmOverwrite);
    QString SaveFileName(QWidget* parent, const QString& title, const QString& proposed, const QString& filter)
    {
        return SaveFileName(parent, title, proposed, filter, QString(), true);
    }
    // A beep after a command went through.
    virtual void Beep();

    static Prompter& Get();
    // Replaces the prompter (tests); nullptr puts the default back. Not owned.
    static void Set(Prompter* prompter);

    // The title of the message boxes that carry the program's default title.
    static QString DefaultTitle() { return QStringLiteral("quento"); }
};
