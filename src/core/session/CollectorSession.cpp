#include "session/CollectorSession.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/ClockOffset.h"
#include "app/Release.h"
#include "readings/ClsReader.h"
#include "readings/DownloadJournal.h"
#include "readings/DownloadLock.h"
#include "readings/DownloadTarget.h"
#include "readings/ReadingPull.h"
#include "readings/SafeErase.h"
#include "session/ProcessState.h"
#include "tags/SuspensionFile.h"
#include "transport/ResultCode.h"

#include <QFileInfo>

namespace {

// Card_Process's operations.
constexpr qint16 kEnableTag = 7;
constexpr qint16 kSuspendTag = 8;
// SetLocked's mode that lifts every suspension.
constexpr qint16 kEnableAllTags = 2;
// Record_Process's end of a pull, which lets the link go.
constexpr qint16 kCloseLink = 3;
// Readings asked for at a time.
constexpr qint16 kPullFactor = 1000;

} // namespace

CollectorSession::CollectorSession(ProcessState& state) : m_state(state) {}

CollectorSession::~CollectorSession() = default;

ClsReader& CollectorSession::Reader()
{
    // Made on first use: most operations never read.
    if (!m_reader)
        m_reader =
            std::make_unique<ClsReader>(m_state.Db, m_state.Engine, m_state.Cfg, m_state.StartFolder());
    return *m_reader;
}

Outcome CollectorSession::FromCode(int code)
{
    if (code == ResultCode::Success) return Outcome::Done();
    return Outcome::Failed(code, ResultCode::Reason(qint16(code)));
}

QString CollectorSession::AuditFirst(const QByteArray& line)
{
    if (m_state.Audit.AddRecord(line) == 1) return {};
    QString reason = QStringLiteral("no se pudo escribir la auditoría");
    if (!m_state.Audit.LastError().isEmpty())
        reason += QStringLiteral(" (") + m_state.Audit.LastError() + QLatin1Char(')');
    return reason;
}

bool CollectorSession::registered() const
{
    const int n = m_state.Cfg.RelojActivo;
    return n >= 1 && n <= ClsListaRelojes::kSlots;
}

// ---------------------------------------------------------------------------------------
// Status

OutcomeOf<CollectorStatus> CollectorSession::Status()
{
    const QByteArray s = m_state.Engine.Status_Get();
    if (s.size() != 36) {
        const qint16 rc = m_state.Engine.LastResult();
        return Outcome::Failed(rc == ResultCode::Success ? ResultCode::Failure : rc,
                               QStringLiteral("el adquisidor no envió su estado"));
    }
    CollectorStatus out;
    out.Text = s;
    // The offset against the moment the answer arrived.
    out.Offset = ClockOffset::Seconds(s, Clock::Now());
    // Positions as the collector's manual counts them, from 1.
    const auto at = [&s](int position, int length) { return s.mid(position - 1, length); };
    out.DateValid = Release::IsValidMonthDay(at(4, 2), at(6, 2));
    if (out.DateValid) {
        out.Month = at(4, 2).toInt();
        out.Day = at(6, 2).toInt();
    }
    out.Hour = at(8, 2);
    out.Minute = at(10, 2);
    out.Count = at(30, 5);
    out.TellsErase = m_state.Engine.Model() != 6;
    if (out.TellsErase) {
        out.Identification = at(16, 1);
        out.EraseDateValid = Release::IsValidMonthDay(at(22, 2), at(24, 2));
        if (out.EraseDateValid) {
            const QDate today = Clock::Today();
            out.EraseMonth = at(22, 2).toInt();
            out.EraseDay = at(24, 2).toInt();
            out.EraseYear = out.EraseMonth > today.month() ? today.year() - 1 : today.year();
        }
        out.EraseHour = at(26, 2);
        out.EraseMinute = at(28, 2);
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Download

DownloadResult CollectorSession::Download(const DownloadRequest& request)
{
    const auto refuse = [](bool locked, const QString& why) {
        DownloadResult out;
        out.Locked = locked;
        out.Code = ResultCode::Failure;
        out.Error = why;
        out.Download = Outcome::Failed(OutcomeCode::Refused, why);
        return out;
    };
    // One download at a time in a start folder, whichever program runs it.
    QString busy;
    const auto lock = DownloadLock::Take(m_state.StartFolder(), &busy);
    if (!lock) return refuse(false, busy);
    if (request.BeforeStart) {
        if (const QString refusal = request.BeforeStart(); !refusal.isEmpty()) return refuse(true, refusal);
    }
    // The target, checked before the collector is asked: its readings must have somewhere to go.
    if (const QString refusal = DownloadTarget::Refusal(request.Folder, request.Name, m_state.StartFolder());
        !refusal.isEmpty())
        return refuse(true, refusal);

    // The reader's signals show the counters and the message line while it runs.
    ClsReader& reader = Reader();
    DownloadLine line;
    line.Engine = &m_state.Engine;
    line.Pull = [&reader]() { return reader.Pull(kPullFactor); };
    line.Save = [&reader](const std::function<void(ClsReader&)>& save) { save(reader); };
    DownloadResult out = Download(line, request);
    out.Locked = true;
    return out;
}

DownloadResult CollectorSession::Download(const DownloadLine& line, const DownloadRequest& request)
{
    DownloadResult out;
    const auto failed = [&out](qint16 code) {
        out.Download = Outcome::Failed(
            code, out.Error.isEmpty() ? QStringLiteral("el adquisidor no respondió") : out.Error);
        return out;
    };
    out.Talked = true;
    const ReadingPull::Result pulled = line.Pull();
    // Nothing more is asked of the collector until its readings are stored.
    line.Engine->Record_Process(kCloseLink, 0);
    out.Code = pulled.Code;
    out.Error = pulled.Error;
    out.Totales = qMax(pulled.Lecturas.Anunciadas, 0);
    out.Leidas = int(pulled.Lecturas.Raw.size());
    out.Erroneas = pulled.Lecturas.Marcadas + pulled.Unreadable;
    if (out.Erroneas > 0) out.Notice = QStringLiteral("EXISTEN LECTURAS CON ERRORES.");
    if (pulled.Code == 0 && pulled.NoReadings) {
        out.NoReadings = true;
        out.Notice = QStringLiteral("Adquisidor sin Lecturas");
        out.Download =
            Outcome::Failed(OutcomeCode::NothingToDo, QStringLiteral("el adquisidor no tiene lecturas"));
        return out;
    }
    if (pulled.Code == 0) return failed(ResultCode::Failure);
    if (pulled.Code != ResultCode::Success) {
        if (pulled.Lecturas.Anunciadas > 0) out.Notice = QStringLiteral("Errores durante la descarga");
        return failed(pulled.Code);
    }

    line.Save([&](ClsReader& reader) {
        // "Reemplazar" puts the new file in place only once the download is stored, so a
        // download that fails or is cancelled leaves the file as it was.
        reader.SetReemplazar(request.Replace &&
                             QFileInfo::exists(request.Folder + Ansi::ToUnicode(request.Name)));
        QObject context;
        QObject::connect(&reader, &ClsReader::Grabando, &context,
                         [&out](int stored, int) { out.Grabadas = stored; });
        out.Code =
            reader.GrabarLecturas(pulled.Lecturas, request.Folder, request.Name, request.EliminarDuplicados);
        out.Erroneas = reader.Erroneas();
        out.Warning = reader.LastWarning();
        out.Error = reader.LastError();
    });
    if (out.Code != ResultCode::Success) return failed(out.Code);
    out.Download = Outcome::Done();
    if (!request.EraseAfter) return out;
    if (line.StartErase) {
        if (const QString refusal = line.StartErase(); !refusal.isEmpty()) {
            out.Erase = Outcome::Failed(OutcomeCode::Refused, refusal);
            return out;
        }
    }
    out.Erase = SafeErase::AfterDownload(*line.Engine, out.Code, pulled.Lecturas.Anunciadas, out.Leidas,
                                         request.BeforeErase);
    return out;
}

// ---------------------------------------------------------------------------------------
// Clock and identification

Outcome CollectorSession::SetClock(const QDateTime& moment, const QByteArray& buttonCaption)
{
    const QByteArray xDate = moment.date().toString(QStringLiteral("yyyyMMdd")).toLatin1();
    const int xDWeek = moment.date().dayOfWeek() % 7 + 1; // Sunday 1 .. Saturday 7
    const QByteArray xTime = moment.time().toString(QStringLiteral("HHmm")).toLatin1();
    const Outcome sent = FromCode(m_state.Engine.SetDateTime(xDate, xDWeek, xTime));
    if (sent) m_state.Audit.AddRecord("Fecha y Hora:" + buttonCaption);
    return sent;
}

Outcome CollectorSession::SetId(const QByteArray& id)
{
    const Outcome changed = FromCode(m_state.Engine.SetClockNumber(id));
    if (!changed) return changed;
    m_state.Audit.AddRecord("Cambiar identificaci\xf3n:" + id);
    // The collector answers to the new identification now: a registry left behind would make
    // every later command address it by the old one. Without a registered collector selected
    // (the fallback settings) there is no entry to rewrite.
    ClsListaRelojes& registry = m_state.Registry;
    registry.M_Numero = id;
    if (registry.SetCurData(m_state.Cfg.RelojActivo) != 0 && registry.GrabarRelojes() != 1)
        return Outcome::Failed(OutcomeCode::NotSaved, registry.LastError());
    return Outcome::Done();
}

bool CollectorSession::IsValidId(const QString& id)
{
    if (id.size() != 1) return false;
    const QChar c = id.at(0);
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// ---------------------------------------------------------------------------------------
// Erase

Outcome CollectorSession::Erase()
{
    // The count before and after the command tell whether the collector erased: an ACK
    // alone may be a babbling line's.
    const Outcome erased = SafeErase::Erase(m_state.Engine);
    // A window showing this collector's count read before now (here, in another program or on
    // another workstation) drops it.
    if (erased) DownloadJournal::RecordErase(m_state.Db, m_state.Registry.M_Numero.trimmed());
    return erased;
}

// ---------------------------------------------------------------------------------------
// Tags

qint16 CollectorSession::TagNumberType() const
{
    return registered() ? m_state.Registry.m_TipoNumero : qint16(2);
}

Outcome CollectorSession::setTag(bool enable, quint32 tag)
{
    const Outcome sent = FromCode(
        m_state.Engine.Card_Process(enable ? kEnableTag : kSuspendTag, SuspensionFile::WireForm(tag)));
    if (sent)
        m_state.Audit.AddRecord(enable ? "Suspensi\xf3n de Tags:&Habilitar"
                                       : "Suspensi\xf3n de Tags:&Inhabilitar");
    return sent;
}

Outcome CollectorSession::Enable(quint32 tag)
{
    return setTag(true, tag);
}

Outcome CollectorSession::Suspend(quint32 tag)
{
    return setTag(false, tag);
}

CollectorSession::ListResult CollectorSession::SendTags(bool enable, const QList<QByteArray>& wireForms,
                                                        const QByteArray& fileName,
                                                        const std::function<bool(int)>& before,
                                                        const std::function<void(int)>& sent)
{
    ListResult out;
    for (int i = 0; i < wireForms.size(); ++i) {
        if (before && !before(i)) break;
        const Outcome one =
            FromCode(m_state.Engine.Card_Process(enable ? kEnableTag : kSuspendTag, wireForms[i]));
        if (!one) {
            out.FailedAt = i;
            out.Result = one;
            break;
        }
        ++out.Sent;
        if (sent) sent(out.Sent);
    }
    if (out.Sent > 0)
        m_state.Audit.AddRecord(QByteArray("Suspensi\xf3n de Tags") + (enable ? ":&Habilitar" : ":&Inhabilitar") +
                                " (" + QByteArray::number(out.Sent) + ") " + fileName);
    return out;
}

Outcome CollectorSession::EnableAll()
{
    const Outcome done = FromCode(m_state.Engine.SetLocked(kEnableAllTags));
    if (done) m_state.Audit.AddRecord("Modo:Ha&bilitaci\xf3n Total");
    return done;
}
