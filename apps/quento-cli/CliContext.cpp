/*
 * Takes one command of the tool from its options to a state in which it may act. The steps are
 * nested: BeginCollector runs Begin and then SelectCollector, Begin runs Login, and Login runs
 * Open, so a command calls the outermost step it needs. Continue means go on; another value is the
 * exit code to end with. Open creates the ProcessState that the later steps and Audit dereference,
 * so they must not run before it; StopCollector checks for it instead.
 */
#include "CliContext.h"

#include "CliArgs.h"
#include "ExitCode.h"

#include "app/Ansi.h"
#include "users/LoginGuard.h"
#include "users/PasswordHash.h"

namespace {
// Compared with the decoded text, not with its bytes: twenty accented letters take forty bytes of
// UTF-8 and still fit.
constexpr int kMaxPassword = 20; // what the login box lets a person type
} // namespace

// Stores its arguments and does no other work; files and database wait for Open. The console is
// held by reference and must outlive this object.
CliContext::CliContext(CliConsole& console, const QString& startFolder, bool createDatabase, const QString& user)
    : m_console(console), m_startFolder(startFolder), m_createDatabase(createDatabase), m_user(user)
{
}

CliContext::~CliContext() = default;

void CliContext::StopCollector()
{
    // A stop can come before Open has created the state; there is then no engine to cancel.
    if (m_state) m_state->Engine.SetCancel(1);
}

// Hands `code` back unchanged, so a caller can report and leave in one return statement. An empty
// message prints nothing and the exit code alone tells the result.
int CliContext::Fail(const QString& message, int code)
{
    if (!message.isEmpty()) m_console.Err(message);
    return code;
}

int CliContext::UsageError() { return Fail(m_usage, ExitCode::Usage); }

int CliContext::Open()
{
    // Login calls this whether or not the command has opened already. After a failed attempt the
    // flag is still false, so another call starts over with a new ProcessState.
    if (m_opened) return Continue;
    m_state = std::make_unique<ProcessState>(m_startFolder);
    // A fault in the settings ends the start-up before the database is touched.
    const QString settings = m_state->SettingsFault();
    if (!settings.isEmpty()) return Fail(settings, ExitCode::Failed);
    QString error;
    switch (m_state->OpenDatabase(m_createDatabase, &error)) {
    case ProcessState::DatabaseResult::Missing:
        if (m_state->UsesServer())
            return Fail(m_state->MissingDatabaseText() + QStringLiteral(" Créelas con quento-cli --crear-base."),
                        ExitCode::Failed);
        return Fail(m_state->MissingDatabaseText(), ExitCode::Failed);
    case ProcessState::DatabaseResult::Failed:
        return Fail(QStringLiteral("No se pudo abrir la base de datos: %1").arg(error), ExitCode::Failed);
    case ProcessState::DatabaseResult::Opened:
    case ProcessState::DatabaseResult::Created: break;
    }
    // The key file error is the one result that stops here. Other troubles with the stores come
    // out as warnings below and leave the exit code alone.
    if (m_state->LoadStores() == -2) return Fail(QStringLiteral("Error en el archivo de clave"), ExitCode::Failed);
    for (const QString& warning : m_state->StoreWarnings()) m_console.Err(warning);
    // Set last, so that a start-up that stopped halfway is not taken for an open one.
    m_opened = true;
    return Continue;
}

int CliContext::Login()
{
    // A login that succeeded is remembered: later calls return here without asking for the
    // password again.
    if (m_loggedIn) return Continue;
    QByteArray name;
    if (m_user.trimmed().isEmpty())
        return Fail(QStringLiteral("Falta el usuario: --usuario NOMBRE"), ExitCode::Usage);
    // The name is converted before Open, so one that cannot be stored ends the command without a
    // database connection or a password prompt. ToAnsi has printed the reason by then.
    if (!ToAnsi(QStringLiteral("El usuario"), m_user.trimmed(), &name)) return ExitCode::Refused;
    const int opened = Open();
    if (opened != Continue) return opened;

    QByteArray typed;
    bool given = false;
    QString absent;
    // A variable that is set wins even when it is empty: the password then counts as absent, and
    // standard input is not read.
    if (qEnvironmentVariableIsSet("QUENTO_CLAVE")) {
        typed = qgetenv("QUENTO_CLAVE");
        given = !typed.isEmpty();
        absent = QStringLiteral("QUENTO_CLAVE está vacía");
    } else {
        given = m_console.ReadSecret(QStringLiteral("Clave: "), &typed);
        // Dividing by 1000.0 keeps the fraction: a wait of 2500 ms is told as 2.5 s.
        absent = m_console.TimedOut()
                     ? QStringLiteral("la entrada estándar no dio una línea en %1 s").arg(CliConsole::SecretWait() / 1000.0)
                     : QStringLiteral("la entrada estándar terminó sin una línea");
    }
    if (!given) {
        PasswordHash::Wipe(typed); // half a line may have come before the wait ended
        // Not a wrong password: told apart, audited, and never counted toward the lockout.
        LoginGuard guard(m_state->Db, m_state->Users, m_state->Audit);
        // A configuration fault takes the place of the missing password in both the message and
        // the exit code.
        if (guard.Absent(name) == LoginGuard::Outcome::ConfigurationFault)
            return Fail(guard.LastError(), ExitCode::Failed);
        return Fail(LoginGuard::NoPasswordText() + QStringLiteral(": ") + absent, ExitCode::NoPassword);
    }
    // The password arrives as UTF-8 and the guard takes ANSI bytes, so it passes through a
    // QString. The typed bytes and the text are overwritten once the converted form exists, and
    // that one after the guard has used it.
    QString text = QString::fromUtf8(typed);
    QByteArray password = Ansi::FromUnicode(text);
    text.fill(QChar(u' '));
    PasswordHash::Wipe(typed);
    LoginGuard guard(m_state->Db, m_state->Users, m_state->Audit);
    // Trimmed here as ReadNewPassword trims a new one, so spaces at either end do not count in
    // either place.
    const LoginGuard::Outcome outcome = guard.Login(name, password.trimmed());
    PasswordHash::Wipe(password);
    switch (outcome) {
    case LoginGuard::Outcome::Accepted: break;
    case LoginGuard::Outcome::WrongPassword:
        return Fail(QStringLiteral("CLAVE DE ACCESO ERRONEA.  Verifique Mayúsculas y Minúsculas"), ExitCode::Refused);
    case LoginGuard::Outcome::TooManyAttempts: return Fail(LoginGuard::TooManyAttemptsText(), ExitCode::Refused);
    case LoginGuard::Outcome::NotRecorded:
        return Fail(LoginGuard::NotRecordedText(guard.LastError()), ExitCode::Failed);
    case LoginGuard::Outcome::ConfigurationFault: return Fail(guard.LastError(), ExitCode::Failed);
    case LoginGuard::Outcome::NoPassword: return Fail(LoginGuard::NoPasswordText(), ExitCode::NoPassword);
    case LoginGuard::Outcome::Busy: return Fail(LoginGuard::BusyText(), ExitCode::Busy);
    }
    // The other cases above have returned, so this is reached after Accepted.
    m_loggedIn = true;
    return Continue;
}

int CliContext::Begin(Command command)
{
    const int logged = Login();
    if (logged != Continue) return logged;
    // Asked after the login, because the level is that of the user now held in Users.
    if (!Commands::Allowed(command, m_state->Users.GetLevel())) {
        // The result of this write is not looked at: the command is refused whether or not the
        // line was recorded.
        m_state->Audit.AddRecord(Commands::RefusedLine(command));
        return Fail(QStringLiteral("El usuario no tiene permiso para este comando (nivel %1)")
                        .arg(Ansi::ToUnicode(Commands::LevelName(m_state->Users.GetLevel()))),
                    ExitCode::Refused);
    }
    return Continue;
}

int CliContext::SelectCollector(const CliArgs& args)
{
    int position = m_state->Cfg.RelojActivo;
    if (args.Has(QStringLiteral("adquisidor"))) {
        bool ok = false;
        // Text such as "x" fails the conversion, while 0 and -3 fail the range test; both end as a
        // wrong call. RelojActivo does not pass through this check.
        position = args.Value(QStringLiteral("adquisidor")).toInt(&ok);
        if (!ok || position < 1 || position > ClsListaRelojes::kSlots)
            return Fail(QStringLiteral("La posición del adquisidor debe ser un número de 1 a 100"), ExitCode::Usage);
    }
    // The desktop falls back to fixed settings outside 1..100; a free slot holds stale settings.
    if (position >= 1 && position <= ClsListaRelojes::kSlots && m_state->Registry.Deleted(position) == 1)
        return Fail(QStringLiteral("No hay un adquisidor en la posición %1").arg(position), ExitCode::Failed);
    // Reached once the position has passed the checks, so a refused selection leaves both the
    // settings shown and m_selected as they were.
    m_state->MostrarConfig(position);
    m_selected = position;
    return Continue;
}

int CliContext::BeginCollector(Command command, const CliArgs& args)
{
    int r = Begin(command);
    if (r == Continue) r = SelectCollector(args);
    if (r != Continue) return r;
    // A command that just reads goes on even if its audit line could not be written; one that
    // changes data takes the strict path below.
    if (!Commands::ChangesData(command)) {
        Audit(Commands::Caption(command));
        return Continue;
    }
    return AuditBeforeChange(Commands::Caption(command));
}

bool CliContext::Audit(const QByteArray& text) { return m_state->Audit.AddRecord(text) == 1; }

int CliContext::AuditBeforeChange(const QByteArray& text)
{
    // Callers come here before the change is sent, so a refused line ends the command with nothing
    // altered.
    if (Audit(text)) return Continue;
    return Fail(Commands::AuditRefusal(m_state->Audit.LastError()), ExitCode::Failed);
}

bool CliContext::ParseDate(const QString& option, const QString& text, QDate* date)
{
    *date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    // A day that does not exist, such as 2023-02-30, is refused here as well as a wrong layout.
    // *date has been overwritten in both cases.
    if (date->isValid()) return true;
    m_console.Err(QStringLiteral("Fecha inválida en %1: \"%2\" (se espera AAAA-MM-DD)").arg(option, text));
    return false;
}

bool CliContext::ParseTime(const QString& option, const QString& text, QTime* time)
{
    *time = QTime::fromString(text, QStringLiteral("HH:mm"));
    if (time->isValid()) return true;
    m_console.Err(QStringLiteral("Hora inválida en %1: \"%2\" (se espera HH:MM)").arg(option, text));
    return false;
}

bool CliContext::ToAnsi(const QString& what, const QString& text, QByteArray* bytes)
{
    // Use *bytes after a true result; on false the message, which begins with `what`, has been
    // printed.
    if (Ansi::Representable(text, bytes)) return true;
    m_console.Err(QStringLiteral("%1 tiene caracteres que el programa no puede guardar").arg(what));
    return false;
}

int CliContext::ReadNewPassword(QByteArray* password)
{
    QByteArray first;
    QByteArray second;
    const bool gotFirst = m_console.ReadSecret(QStringLiteral("Clave nueva: "), &first);
    // The second prompt is skipped when the first line did not come, so gotSecond alone tells that
    // both were read.
    const bool gotSecond = gotFirst && m_console.ReadSecret(QStringLiteral("Verificación: "), &second);
    QString text = QString::fromUtf8(first);
    const bool same = first == second;
    PasswordHash::Wipe(first);
    PasswordHash::Wipe(second);
    QByteArray bytes = Ansi::FromUnicode(text);
    // A character with no place in the code page does not survive the round trip, so a difference
    // means that the password could not be stored as typed.
    const bool representable = Ansi::ToUnicode(bytes) == text;
    // Counted before trimming: twenty letters and a trailing space make 21 and are refused.
    const qsizetype length = text.size();
    text.fill(QChar(u' '));
    int result = Continue;
    // The order picks the message. A missing second line would also differ from the first, so it
    // is tested before the mismatch. *password is written in the last branch alone and keeps its
    // old value on failure.
    if (!gotSecond)
        result = Fail(QStringLiteral("Falta la clave: se lee dos veces de la entrada estándar"), ExitCode::Usage);
    else if (!same)
        result = Fail(QStringLiteral("La clave y su verificacón NO coinciden"), ExitCode::Failed);
    else if (length > kMaxPassword)
        result = Fail(QStringLiteral("La clave no puede tener más de %1 caracteres").arg(kMaxPassword), ExitCode::Failed);
    else if (!representable)
        result = Fail(QStringLiteral("La clave tiene caracteres que el programa no puede guardar"), ExitCode::Failed);
    else
        *password = bytes.trimmed();
    PasswordHash::Wipe(bytes);
    return result;
}
