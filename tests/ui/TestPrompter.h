#pragma once

#include "ui/Prompter.h"

#include <QList>
#include <QQueue>
#include <QString>

// Answers the program's message boxes in tests and remembers what they said.
// Install one per test (it puts the real prompter back when destroyed).
class TestPrompter : public Prompter
{
public:
    struct Shown
    {
        QString text;
        Icon icon;
        QString title;
        QString kind; // "show", "ask", "msg", "folder", "open", "save" (file dialogs keep their filter in title)
        QString detail; // a question's text beneath it
    };

    TestPrompter() { Prompter::Set(this); }
    ~TestPrompter() override { Prompter::Set(nullptr); }

    // Answers, in order; a question without a queued answer is answered No, a three-button
    // message "3", a folder picker with the current folder.
    QQueue<bool> yesNo;
    QQueue<QString> msgAnswers;
    QQueue<QString> folders;
    // File dialogs: each answer in turn, an empty text (cancelled) when none is queued.
    QQueue<QString> files;

    QList<Shown> shown;
    int beeps = 0;

    QString LastText() const { return shown.isEmpty() ? QString() : shown.last().text; }
    QStringList Texts() const
    {
        QStringList out;
        for (const Shown& s : shown) out << s.text;
        return out;
    }

    void Show(QWidget*, const QString& text, Icon icon, const QString& title) override
    {
        shown.append({text, icon, title, QStringLiteral("show")});
    }
    using Prompter::AskYesNo;
    bool AskYesNo(QWidget*, const QString& text, Icon icon, const QString& title, bool, const QString& detail) override
    {
        shown.append({text, icon, title, QStringLiteral("ask"), detail});
        return yesNo.isEmpty() ? false : yesNo.dequeue();
    }
    QString Msg(QWidget*, const QString& text, const QString&, const QString&, const QString&) override
    {
        shown.append({text, Icon::None, QString(), QStringLiteral("msg")});
        return msgAnswers.isEmpty() ? QStringLiteral("3") : msgAnswers.dequeue();
    }
    QString BrowseForFolder(QWidget*, const QString& title, const QString& current) override
    {
        shown.append({title, Icon::None, QString(), QStringLiteral("folder")});
        return folders.isEmpty() ? current : folders.dequeue();
    }
    QString OpenFileName(QWidget*, const QString& title, const QString&, const QString& filter) override
    {
        shown.append({title, Icon::None, filter, QStringLiteral("open")});
        return files.isEmpty() ? QString() : files.dequeue();
    }
    using Prompter::SaveFileName;
    QString SaveFileName(QWidget*, const QString& title, const QString&, const QString& filter, const QString&,
                         bool) override
    {
        shown.append({title, Icon::None, filter, QStringLiteral("save")});
        return files.isEmpty() ? QString() : files.dequeue();
    }
    void Beep() override { ++beeps; }
};
