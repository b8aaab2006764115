/*
 * Loads the program's settings from an INI file into plain fields and writes them back without
 * undoing what others saved meanwhile. Init gives the path first; LoadCfg then resets the fields,
 * reads the file and keeps a snapshot of the result. SaveCfg compares fields with that snapshot,
 * takes the disk's value for those still equal to it, puts the result into a freshly read document
 * and takes a new snapshot once the save succeeds. The selected collector, RelojActivo, is judged
 * against its own marker instead, because a reload can keep a selection that differs from the
 * file.
 */
#include "config/ClsCfgFile.h"

#include <QSysInfo>

#include "config/IniFile.h"

#include "app/CsvCells.h"
#include "app/InputRules.h"

#include <QFileInfo>
#include <limits>

const QByteArray ClsCfgFile::kSection = "COMMON";
const QByteArray ClsCfgFile::kPortsSection = "PUERTOS";
const QByteArray ClsCfgFile::kBaseSection = "BASE";
const QByteArray ClsCfgFile::kSpreadsheetSection = "PLANILLA";

namespace {

// A 16-bit number as stored: optional sign and decimal digits, spaces around allowed.
// Anything else, or a value out of 16-bit range, gives the fallback.
qint16 toInt16(const QByteArray& text, qint16 fallback)
{
    const QByteArray t = text.trimmed();
    if (t.isEmpty()) return fallback;
    // A sign moves the digit check one place on: "+7" gives 7, while "-" alone has no digits and
    // gives the fallback.
    qsizetype i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size()) return fallback;
    for (qsizetype j = i; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return fallback;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    // Digits alone are no proof of range: "40000" parses but exceeds 32767, and a number too long
    // for 64 bits leaves ok false. Both give the fallback instead of a wrapped value.
    if (!ok || v < std::numeric_limits<qint16>::min() || v > std::numeric_limits<qint16>::max()) return fallback;
    return qint16(v);
}

// The spreadsheet separator as stored: ";", "," or "TAB" (any case, spaces around ignored).
char separatorOf(const QByteArray& stored)
{
    const QByteArray t = stored.trimmed();
    if (t.toUpper() == "TAB") return '\t';
    if (t.size() == 1 && CsvCells::IsSeparator(t[0])) return t[0];
    return CsvCells::kDefaultSeparator;
}

// "COM3" and " com12 " give 3 and 12; "COM" or "LPT1" gives 0. The tail may carry a sign, so
// "COM-2" gives -2, and code that fills or prunes the port map asks for n > 0.
int comNumber(const QByteArray& portName)
{
    const QByteArray t = portName.trimmed();
    if (t.size() < 4 || !t.left(3).toUpper().startsWith("COM")) return 0;
    bool ok = false;
    const int n = t.mid(3).toInt(&ok);
    return ok ? n : 0;
}

} // namespace

ClsCfgFile::ClsCfgFile() { setFreshValues(); }

// Only stores the path; nothing is read until LoadCfg. A snapshot taken under another path is then
// ignored by SaveCfg.
void ClsCfgFile::Init(const QString& pFile) { m_file = pFile; }

void ClsCfgFile::setFreshValues()
{
    Version = 2;
    // The backslashes belong to the value, dd\/mm\/YYYY, just as IniFile returns it from a file.
    FormatoFecha = "dd\\/mm\\/YYYY";
    RelojActivo = 1;
    Longtag = 4;
    TimeOut = 1;
    TimeOutModem = 45;
    Backup = 0;
    ModoVirtual = 0;
    ModoLegajo = 0;
    EliminarDuplicados = 0;
    Motor = "sqlite";
    Servidor.clear();
    Puerto = "5432";
    Nombre.clear();
    Usuario.clear();
    Ssl = "prefer";
    SeparadorPlanilla = CsvCells::kDefaultSeparator;
    Horas = HoursRules{};
}

namespace {
// One row per [BASE] key. Reading, writing and the merge before a save all walk this table, so a
// key added here takes part in the three of them.
struct BaseKey
{
    const char* key;
    QByteArray ClsCfgFile::*value;
    const char* def;
};
const BaseKey kBaseKeys[] = {
    {"MOTOR", &ClsCfgFile::Motor, "sqlite"},     {"SERVIDOR", &ClsCfgFile::Servidor, ""},
    {"PUERTO", &ClsCfgFile::Puerto, "5432"},     {"NOMBRE", &ClsCfgFile::Nombre, ""},
    {"USUARIO", &ClsCfgFile::Usuario, ""},       {"SSL", &ClsCfgFile::Ssl, "prefer"},
    {"SITIO", &ClsCfgFile::Sitio, ""},
};
} // namespace

QString ClsCfgFile::SiteName() const
{
    const QString site = QString::fromUtf8(Sitio).trimmed();
    return site.isEmpty() ? QSysInfo::machineHostName() : site;
}

void ClsCfgFile::readBase(const IniFile& ini)
{
    for (const BaseKey& k : kBaseKeys) this->*k.value = ini.ReadValue(kBaseSection, k.key, k.def);
}

void ClsCfgFile::writeBase(IniFile& ini) const
{
    for (const BaseKey& k : kBaseKeys) {
        const QByteArray& value = this->*k.value;
        // A present key is compared with the file's text, a missing one with its default. With no
        // PUERTO line, "5432" writes nothing and "5433" adds the key; going back to "5432" later
        // replaces that line.
        const bool differs = ini.Has(kBaseSection, k.key) ? ini.ReadValue(kBaseSection, k.key, {}) != value
                                                          : value != QByteArray(k.def);
        if (differs) ini.WriteValue(kBaseSection, k.key, value);
    }
}

void ClsCfgFile::writeSeparator(IniFile& ini) const
{
    // A file that already says this separator, in whatever spelling, is left as written.
    if (separatorOf(ini.ReadValue(kSpreadsheetSection, "SEPARADOR", {})) == SeparadorPlanilla) return;
    // A tab is spelled out because values are trimmed on reading: a raw one would come back empty
    // and read as the default separator.
    ini.WriteValue(kSpreadsheetSection, "SEPARADOR", SeparadorPlanilla == '\t' ? QByteArray("TAB")
                                                                             : QByteArray(1, SeparadorPlanilla));
}

bool ClsCfgFile::UsesServer() const { return Motor.trimmed().toLower() == "postgresql"; }

bool ClsCfgFile::KnownEngine() const { return UsesServer() || Motor.trimmed().toLower() == "sqlite"; }

DatabaseServer ClsCfgFile::Server() const
{
    // Trimming happens on the way out only, so the fields keep the file's spelling and writeBase
    // finds no difference to write.
    DatabaseServer server;
    server.Host = QString::fromLocal8Bit(Servidor.trimmed());
    bool numeric = false;
    const int port = Puerto.trimmed().toInt(&numeric);
    server.Port = numeric ? port : 0;
    server.Name = QString::fromLocal8Bit(Nombre.trimmed());
    server.User = QString::fromLocal8Bit(Usuario.trimmed());
    server.SslMode = QString::fromLocal8Bit(Ssl.trimmed()).toLower();
    return server;
}

qint16 ClsCfgFile::LoadCfg()
{
    readFile();
    // Must follow readFile: a snapshot taken earlier would make every value that came from the
    // file look like a change made here.
    seen();
    return 0;
}

void ClsCfgFile::readFile()
{
    setFreshValues();
    IniFile ini;
    // The result is not needed: a file that cannot be read leaves an empty document, and the reads
    // below then give their defaults.
    ini.Load(m_file);

    m_ports.clear();
    for (const auto& [key, value] : ini.Section(kPortsSection)) {
        const int n = comNumber(key);
        // An entry without a device is skipped, so SerialDevice builds the usual name for that
        // port.
        if (n > 0 && !value.isEmpty()) m_ports.insert(n, QString::fromLocal8Bit(value));
    }

    readBase(ini);
    SeparadorPlanilla = separatorOf(ini.ReadValue(kSpreadsheetSection, "SEPARADOR", {}));
    Horas.Read(ini);

    const auto read = [&](const char* key, const char* def) { return ini.ReadValue(kSection, key, def); };
    // A missing, non-numeric or non-positive VERSION ends the reading here, leaving the other
    // COMMON keys unread. Ports, [BASE], the spreadsheet separator and the hours rules do not
    // depend on it and are already in place.
    if (toInt16(read("VERSION", "0"), 0) <= 0) return;

    Version = toInt16(read("VERSION", "2"), 2);
    FormatoFecha = read("FFECHA", "dd\\/mm\\/YYYY");
    RelojActivo = toInt16(read("RELOJACTIVO", "1"), 1);
    // A file without LONGTOUCH keeps 4 digits: 0 would cut every tag text to nothing.
    Longtag = ini.Has(kSection, "LONGTOUCH") ? toInt16(read("LONGTOUCH", "4"), 4) : qint16(4);
    TimeOut = toInt16(read("TIMEOUT", "1"), 1);
    TimeOutModem = toInt16(read("TIMEOUTMODEM", "45"), 45);
    Backup = toInt16(read("BACKUP", "0"), 0);
    ModoVirtual = toInt16(read("MODOVIRTUAL", "0"), 0);
    ModoLegajo = toInt16(read("MODOLEGAJO", "0"), 0);
    EliminarDuplicados = toInt16(read("ELIMINARDUPLICADOS", "0"), 0);
    Delimitador = read("DELIMITER", ",");
    // These words are matched exactly, unlike the spreadsheet separator, where "tab" counts too.
    if (Delimitador == "TAB")
        Delimitador = "\t";
    else if (Delimitador == "SP")
        Delimitador = " ";
    // A delimiter is one character (or none); anything longer would be repeated in every
    // line of every readings file and report, so it takes the read default.
    if (!InputRules::IsDelimiter(Delimitador)) Delimitador = ",";
}

void ClsCfgFile::LoadCfgKeepingSelection()
{
    // These three values are taken before LoadCfg, which overwrites the selection, the snapshot
    // and the marker they come from.
    const qint16 selected = RelojActivo;
    const qint16 fileBefore = m_seen ? m_seen->RelojActivo : selected;
    const bool selectedHere = selected != m_unchangedSelection;
    LoadCfg();
    const bool chosenElsewhere = RelojActivo != fileBefore;
    // Unchanged here, it leaves the file's value in place; changed here since the file last
    // changed it, it is written.
    if (chosenElsewhere || !selectedHere) m_unchangedSelection = selected;
    RelojActivo = selected;
}

void ClsCfgFile::seen()
{
    auto copy = std::make_shared<ClsCfgFile>(*this);
    // Without this each snapshot would hold the one before it, and the chain would grow with every
    // load and save.
    copy->m_seen.reset();
    m_seen = std::move(copy);
    m_unchangedSelection = RelojActivo;
}

void ClsCfgFile::takeUnchangedFromDisk()
{
    // With no snapshot of this same file there is nothing to tell a changed setting by, so the
    // fields are written as they stand.
    if (!m_seen || m_seen->m_file != m_file) return;
    ClsCfgFile disk;
    disk.Init(m_file);
    disk.LoadCfg();
    // Takes a member pointer, so one lambda serves fields of different types. With TimeOut loaded
    // as 1 and 5 on disk now, an untouched 1 becomes 5, but a 3 set here stays 3.
    const auto take = [&](auto field) {
        if (this->*field == m_seen.get()->*field) this->*field = disk.*field;
    };
    take(&ClsCfgFile::Version);
    take(&ClsCfgFile::FormatoFecha);
    // The snapshot would not do here: after LoadCfgKeepingSelection it holds the file's collector,
    // which may differ from a selection nobody changed.
    if (RelojActivo == m_unchangedSelection) RelojActivo = disk.RelojActivo;
    take(&ClsCfgFile::Longtag);
    take(&ClsCfgFile::TimeOut);
    take(&ClsCfgFile::TimeOutModem);
    take(&ClsCfgFile::Backup);
    take(&ClsCfgFile::ModoVirtual);
    take(&ClsCfgFile::ModoLegajo);
    take(&ClsCfgFile::EliminarDuplicados);
    take(&ClsCfgFile::Delimitador);
    // The map is compared as a whole: one port changed here keeps all the entries from here.
    take(&ClsCfgFile::m_ports);
    for (const BaseKey& k : kBaseKeys) take(k.value);
    take(&ClsCfgFile::SeparadorPlanilla);
}

qint16 ClsCfgFile::SaveCfg()
{
    m_error.clear();
    // Has to come before writeAll, which writes every COMMON field and would put old values over
    // those saved by another program.
    takeUnchangedFromDisk();
    IniFile ini;
    if (!ini.LoadForChange(m_file, &m_error)) return -1; // keep the other sections and keys
    writeAll(ini);
    if (!ini.Save(m_file, &m_error)) return -1;
    // Reached only after a successful save, so after a failed one the changes still count as
    // changes and the next SaveCfg tries them again.
    seen();
    return 0;
}

void ClsCfgFile::writeAll(IniFile& ini) const
{
    const auto num = [](qint16 v) { return QByteArray::number(v); };
    // Tab and space get their words back, since trimming on reading would turn either into an
    // empty value.
    QByteArray delimiter = Delimitador;
    if (delimiter == "\t")
        delimiter = "TAB";
    else if (delimiter == " ")
        delimiter = "SP";
    ini.WriteValue(kSection, "VERSION", num(Version));
    ini.WriteValue(kSection, "FFECHA", FormatoFecha);
    ini.WriteValue(kSection, "RELOJACTIVO", num(RelojActivo));
    ini.WriteValue(kSection, "LONGTOUCH", num(Longtag));
    ini.WriteValue(kSection, "TIMEOUT", num(TimeOut));
    ini.WriteValue(kSection, "TIMEOUTMODEM", num(TimeOutModem));
    ini.WriteValue(kSection, "BACKUP", num(Backup));
    ini.WriteValue(kSection, "MODOVIRTUAL", num(ModoVirtual));
    ini.WriteValue(kSection, "MODOLEGAJO", num(ModoLegajo));
    ini.WriteValue(kSection, "ELIMINARDUPLICADOS", num(EliminarDuplicados));
    ini.WriteValue(kSection, "DELIMITER", delimiter);
    writeBase(ini);
    writeSeparator(ini);
    Horas.Write(ini);
    // Only what changed is touched, so a hand-written key keeps its spelling.
    for (const auto& [key, value] : ini.Section(kPortsSection)) {
        const int n = comNumber(key);
        // Section returned a copy, so removing lines during the loop is fine. Keys that are not
        // COM names give 0 and are left alone.
        if (n > 0 && !m_ports.contains(n)) ini.RemoveKey(kPortsSection, key);
    }
    for (auto it = m_ports.cbegin(); it != m_ports.cend(); ++it) {
        const QByteArray key = "COM" + QByteArray::number(it.key());
        const QByteArray value = it.value().toLocal8Bit();
        // ReadValue gives an empty text both for a missing key and for an empty value; Has tells
        // them apart. Names match in any case, so an equal "com3" line stays as it is.
        if (ini.ReadValue(kPortsSection, key, {}) != value || !ini.Has(kPortsSection, key))
            ini.WriteValue(kPortsSection, key, value);
    }
}

QString ClsCfgFile::SerialDevice(int n) const
{
    if (m_ports.contains(n)) return m_ports.value(n);
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(n);
#else
    // Linux counts these ports from 0, so COM1 is /dev/ttyS0.
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
#endif
}

QString ClsCfgFile::SerialDevice(const QByteArray& portName) const { return SerialDevice(comNumber(portName)); }
