#pragma once

#include "app/Outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ClsKairon;
class ClsReader;
class ProcessState;

namespace ReadingPull {
struct Result;
}

// What a collector's status tells, as it was read.
struct CollectorStatus
{
    QByteArray Text; // the 36-character status
    // Its clock: month and day (DateValid when they make a day of the year), hour and minute
    // as sent.
    bool DateValid = false;
    int Month = 0, Day = 0;
    QByteArray Hour, Minute;
    QByteArray Count; // the readings it holds, as sent (five characters)
    // Every model but 6 also tells its identification and when it was last erased; the year
    // of the erase is the one that does not put it after today.
    bool TellsErase = false;
    QByteArray Identification;
    bool EraseDateValid = false;
    int EraseYear = 0, EraseMonth = 0, EraseDay = 0;
    QByteArray EraseHour, EraseMinute;
    // Seconds its clock is ahead of the computer's when the answer arrived.
    std::optional<qint64> Offset;
};

// Where a download goes and what comes with it.
struct DownloadRequest
{
    QString Folder;       // absolute, ending with a separator
    QByteArray Name;      // the file's name (Windows-1252 bytes)
    bool Replace = false; // an existing file is replaced, once the download is stored
    qint16 EliminarDuplicados = 0;
    bool EraseAfter = false; // erase the collector when every reading is safe
    // Runs once the download lock is held, before the target is checked or the collector is
    // asked; a text refuses the download (the audit line goes here).
    std::function<QString()> BeforeStart;
    // Runs just before the erase; a text refuses it.
    std::function<QString()> BeforeErase;
};

// What a download came to.
struct DownloadResult
{
    // Done when stored; OutcomeCode::NothingToDo when the collector had no readings;
    // otherwise why not (OutcomeCode::Refused before the collector was asked).
    Outcome Download = Outcome::Done();
    qint16 Code = 0;     // what the reader returned: -100 stored, 0 nothing, -200 failed
    bool Locked = false; // the download lock was taken (no other download was running)
    bool Talked = false; // the collector was asked
    bool NoReadings = false;
    QString Error;   // the reader's own words, or the refusal before it ran; may be empty
    QString Notice;  // the message line: "EXISTEN LECTURAS CON ERRORES." and the like
    QString Warning; // something that did not stop it
    // The counters as the reader last told them: announced, taken, in error, stored.
    int Totales = 0, Leidas = 0, Erroneas = 0, Grabadas = 0;
    // With an erase asked for and the readings stored: whether the collector was erased.
    std::optional<Outcome> Erase;
};

// Where one download runs: the engine that talks to the collector, the pull that tells its
// counters, and the thread that saves. The session's own download does all of it on the
// caller's thread; a fleet pulls each collector on a thread of its own and saves where the
// database is.
struct DownloadLine
{
    ClsKairon* Engine = nullptr; // selected; closed once the pull ends, and erased through
    // Takes every reading the collector announces (ReadingPull::Pull, or a reader's Pull).
    std::function<ReadingPull::Result()> Pull;
    // Runs `save` with the reader that stores, on the thread that holds the database.
    std::function<void(const std::function<void(ClsReader&)>& save)> Save;
    // Runs once the readings are stored, before the erase is even checked; a text keeps the
    // collector as it is (a cancelled fleet).
    std::function<QString()> StartErase;
};

// Every operation on the selected collector, for the desktop dialogs and the command-line
// tool alike: its status, a download (lock, target, reader, safe erase), its clock, its
// identification, the erase and the tags it suspends. Each answers with an Outcome; the
// face chooses its words, prompts and exit codes from it.
//
// The collector is the one the process state's engine points at (ProcessState::MostrarConfig
// selects it). The session only writes the audit lines that follow a change the collector
// accepted; the menu's line before a command stays with the face that runs it.
class CollectorSession
{
public:
    explicit CollectorSession(ProcessState& state);
    ~CollectorSession();
    CollectorSession(const CollectorSession&) = delete;
    CollectorSession& operator=(const CollectorSession&) = delete;

    // The reader a download uses: its signals show the counters while it runs.
    ClsReader& Reader();

    OutcomeOf<CollectorStatus> Status();

    // Takes the download lock of the start folder, then saves every reading the collector
    // holds in `request`'s file and the database, then erases it if asked and safe.
    DownloadResult Download(const DownloadRequest& request);
    // The download itself, every collector's, once the lock is held and the target checked:
    // pulls every reading, closes the link, stores them in `request`'s file and the database,
    // then erases the collector if asked and safe.
    static DownloadResult Download(const DownloadLine& line, const DownloadRequest& request);

    // Sets the collector's clock to `moment` (to the minute). Once accepted the audit trail
    // gets "Fecha y Hora:" and `buttonCaption`, the button that sent it.
    Outcome SetClock(const QDateTime& moment, const QByteArray& buttonCaption);

    // Gives the collector the identification `id` (one character), then writes it in the
    // selected registry entry. OutcomeCode::NotSaved when the collector took it but the
    // registry could not be saved (the reason is the registry's).
    Outcome SetId(const QByteArray& id);
    // An identification a collector takes: one character, 0-9, A-Z or a-z.
    static bool IsValidId(const QString& id);

    // Erases every reading the collector holds, without asking anything: done only when its
    // count, read before and after the command, shows it erased (SafeErase::Erase).
    Outcome Erase();

    // How the selected collector numbers its tags (the registry's "tipo de número"; 2,
    // hexadecimal, without a registered collector).
    qint16 TagNumberType() const;
    Outcome Enable(quint32 tag);
    Outcome Suspend(quint32 tag);
    // Sends each of `wireForms` in turn (enable or suspend), stopping at the first one the
    // collector refuses. `before(i)` runs before the i-th and may stop the run by answering
    // false; `sent(n)` runs after each one accepted. The number sent, and the refusal.
    struct ListResult
    {
        int Sent = 0;
        int FailedAt = -1; // the index the collector refused; -1 when none
        Outcome Result = Outcome::Done();
    };
    // The tags of the suspension file `fileName` (Windows-1252, for the audit line written once
    // any was sent).
    ListResult SendTags(bool enable, const QList<QByteArray>& wireForms, const QByteArray& fileName,
                        const std::function<bool(int)>& before = {},
                        const std::function<void(int)>& sent = {});
    // Enables every tag the collector holds suspended.
    Outcome EnableAll();

    // Writes an audit line that must be written before the collector is touched: empty when
    // written, otherwise the refusal ("no se pudo escribir la auditoría", with the trail's why).
    QString AuditFirst(const QByteArray& line);

    // An engine's code as an outcome: done on success, otherwise the code with its reason.
    static Outcome FromCode(int code);

private:
    Outcome setTag(bool enable, quint32 tag);
    bool registered() const;

    ProcessState& m_state;
    std::unique_ptr<ClsReader> m_reader;
};
