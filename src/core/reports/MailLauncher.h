#pragma once

#include <QString>
#include <QStringList>

// Hands a file to the desktop's mail program as the attachment of a new message with the
// subject "quento"; the operator picks the recipients and sends it from there.
// On Linux through xdg-email, run with an argument list (no shell). On Windows the mailto:
// handler opens the message, and the operator attaches the file.
class MailLauncher
{
public:
    // The launcher program; tests point it at a stand-in. Empty puts the default back.
    static void SetProgram(const QString& program);
    static QString Program();

    // The arguments given to the launcher for an attachment (an absolute path).
    static QStringList Arguments(const QString& attachment);

    // True once the mail program took the message. False with the reason in `error` when the
    // launcher could not be started or reported a failure. Waits a few seconds for the
    // launcher to finish, letting the event loop run; one that is still running then
    // (a mail program it started in its place) is left running and counts as done.
    static bool Send(const QString& attachment, QString* error);
};
