/*
 * Edits the program's settings: date format, tag digits, time-outs, delimiter, options, hours
 * rules, serial ports and database. The constructor builds the widgets and then fills them from
 * m_state.Cfg. Aceptar checks the boxes, collects the values in a copy, saves that copy and only
 * then makes it the configuration in use. The database boxes go through baseFromForm both for
 * saving and for the connection test, which runs in the background and stores nothing. Several
 * lists are tied by position, so their order must change together.
 */
#include "ui/FEConfig.h"

#include "app/InputRules.h"
#include "session/ProcessState.h"
#include "session/ServerProbe.h"
#include "ui/BackgroundWork.h"
#include "ui/DialogParts.h"
#include "ui/FormP.h"
#include "ui/HoursRulesBox.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#ifdef Q_OS_WIN
#include "transport/WinSerialPort.h"
#else
#include <QSerialPortInfo>
#endif
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

namespace {

// A number as the boxes show it: at least `digits` digits, zeros in front.
QString padded(qint16 value, int digits)
{
    // The value is widened to int before qAbs, so -32768 has a positive counterpart. The sign goes
    // in front after padding: 7 with five digits gives "00007", and -5 with two gives "-05".
    const QString n = QString::number(qAbs(int(value))).rightJustified(digits, QLatin1Char('0'));
    return value < 0 ? QLatin1Char('-') + n : n;
}

QLabel* namedLabel(const char* name, const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// The serial devices this computer has now.
QStringList serialDevicesFound()
{
#ifdef Q_OS_WIN
    return WinSerialPort::AvailablePorts();
#else
    QStringList out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) out << info.systemLocation();
    // Sorted as text, so the order offered does not depend on the order in which the system
    // reports the ports.
    out.sort();
    return out;
#endif
}

// Shows the wait cursor for as long as the object lives. The destructor restores it on each way
// out of the block, an exception included.
struct RestoreCursor
{
    RestoreCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// Runs parallel to StoredFormats: the position chosen here picks the text that is saved. Position
// 1 shows dd/mm/YYYY and stores the same format with its slashes escaped.
QStringList FEConfig::ShownFormats()
{
    return {QStringLiteral("dd/mm/YY"), QStringLiteral("dd/mm/YYYY"), QStringLiteral("mm/dd/YY"),
            QStringLiteral("mm/dd/YYYY"), QStringLiteral("YY/mm/dd"), QStringLiteral("YYYY/mm/dd"),
            QStringLiteral("YYmmdd"), QStringLiteral("YYYYmmdd")};
}

// The stored form puts a backslash before each slash; the last two formats have no slash and are
// the same in both lists. An entry added or moved here needs the same change in ShownFormats.
QList<QByteArray> FEConfig::StoredFormats()
{
    return {"dd\\/mm\\/YY", "dd\\/mm\\/YYYY", "mm\\/dd\\/YY", "mm\\/dd\\/YYYY",
            "YY\\/mm\\/dd", "YYYY\\/mm\\/dd", "YYmmdd",       "YYYYmmdd"};
}

// The order is the one DelimiterOf decodes and fill encodes: 0 space, 1 tab, 2 comma, 3 semicolon,
// 4 none.
QStringList FEConfig::DelimiterNames()
{
    return {QStringLiteral("espacio"), QStringLiteral("tabulador"), QStringLiteral(","), QStringLiteral(";"),
            QStringLiteral("ninguno")};
}

// Position 4 gives an empty value, meaning no delimiter. The default branch takes position 0, and
// also -1 when nothing is selected, as a space.
QByteArray FEConfig::DelimiterOf(int position)
{
    switch (position) {
    case 1: return "\t";
    case 2: return ",";
    case 3: return ";";
    case 4: return {};
    default: return " ";
    }
}

// Widgets come first, then the connections, then the values, because fill and fillBase write to
// boxes that must already exist and count on the connected slots to bring related boxes into line.
FEConfig::FEConfig(ProcessState& state, FormP* owner) : QDialog(owner), m_state(state), m_owner(owner)
{
    setObjectName(QStringLiteral("FEConfig"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Configuración"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QStringLiteral("Configuración"), true));

    auto* grid = new QGridLayout;
    m_fofe = new QComboBox(this);
    m_fofe->setObjectName(QStringLiteral("CmbFofe"));
    m_digi = new QLineEdit(this);
    m_digi->setObjectName(QStringLiteral("Digi"));
    m_timeOut = new QLineEdit(this);
    m_timeOut->setObjectName(QStringLiteral("TimeOut"));
    m_timeOutModem = new QLineEdit(this);
    m_timeOutModem->setObjectName(QStringLiteral("TXTTimeOutModem"));
    m_delimitador = new QComboBox(this);
    m_delimitador->setObjectName(QStringLiteral("cmbDelimitador"));
    for (QLineEdit* box : {m_digi, m_timeOut, m_timeOutModem}) box->setMaximumWidth(80);
    grid->addWidget(namedLabel("LblFormatoFecha", QStringLiteral("Formato de Fecha"), this), 0, 0);
    grid->addWidget(m_fofe, 0, 1);
    grid->addWidget(namedLabel("LblDigi1", QStringLiteral("Dig. Tags"), this), 1, 0);
    grid->addWidget(m_digi, 1, 1);
    grid->addWidget(namedLabel("LblTimeOut", QStringLiteral("TimeOut"), this), 2, 0);
    grid->addWidget(m_timeOut, 2, 1);
    grid->addWidget(namedLabel("LblTimeOutModem", QStringLiteral("Timeout de Conexión"), this), 3, 0);
    grid->addWidget(m_timeOutModem, 3, 1);
    grid->addWidget(namedLabel("LblDelimitador", QStringLiteral("Delimitador"), this), 4, 0);
    grid->addWidget(m_delimitador, 4, 1);

    auto* checks = new QVBoxLayout;
    const auto check = [this, checks](const char* name, const QString& caption) {
        auto* c = new QCheckBox(caption, this);
        c->setObjectName(QString::fromLatin1(name));
        checks->addWidget(c);
        return c;
    };
    m_backup = check("ChkBackup", QStringLiteral("Backup"));
    m_modoVirtual = check("ChkModoVirtual", QStringLiteral("No grabar descripcion en el archivo"));
    m_duplicados = check("ChkDuplicados", QStringLiteral("Eliminar Lecturas Múltiples"));
    // Where two programs may download one collector, the check is on whatever the box says.
    checks->addWidget(namedLabel("LblDuplicadosSiempre",
                                 QStringLiteral("(siempre, con servicio de captura o destinos de envío)"), this));
    m_modoLegajo = check("ChkModoLegajo", QStringLiteral("Reemplazar Tag por Legajo"));
    checks->addStretch();
    // Connected before fill runs, so loading a configuration with ModoLegajo set also clears and
    // disables the box it excludes.
    connect(m_modoLegajo, &QCheckBox::toggled, this, &FEConfig::chkModoLegajoChanged);

    auto* top = new QHBoxLayout;
    top->addLayout(grid);
    top->addSpacing(16);
    top->addLayout(checks);
    top->addSpacing(16);
    top->addWidget(m_horas = new HoursRulesBox(this));
    top->addStretch();
    layout->addLayout(top);

    // The database beside the port table, so the dialog grows wider rather than taller.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(buildPorts(), 1);
    bottom->addWidget(buildBase());
    layout->addLayout(bottom, 1);

    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(
        this, {{"mnuOK", QStringLiteral("&Aceptar")}, {"mnuCancel", QStringLiteral("&Cancelar")}}, &b));
    connect(b[0], &QPushButton::clicked, this, &FEConfig::mnuOK_Click);
    connect(b[1], &QPushButton::clicked, this, &FEConfig::mnuCancel_Click);

    fill();
    fillBase();
}

// Builds one row for each port from COM1 to COM kListedPorts, followed by rows for configured
// ports outside that range, so none of those is lost from view. Each device box is kept in
// m_deviceBoxes under its COM number, from which portsFromTable reads it on Aceptar.
QGroupBox* FEConfig::buildPorts()
{
    auto* group = new QGroupBox(QStringLiteral("Puertos serie"), this);
    group->setObjectName(QStringLiteral("FrmPuertos"));
    auto* box = new QVBoxLayout(group);
    m_ports = new QTableWidget(group);
    m_ports->setObjectName(QStringLiteral("LvPuertos"));
    m_ports->setColumnCount(2);
    m_ports->setHorizontalHeaderLabels({QStringLiteral("Puerto"), QStringLiteral("Dispositivo")});
    m_ports->verticalHeader()->hide();
    m_ports->horizontalHeader()->setStretchLastSection(true);
    m_ports->setSelectionMode(QAbstractItemView::NoSelection);
    m_ports->setMinimumHeight(150);
    QList<int> numbers;
    for (int n = 1; n <= kListedPorts; ++n) numbers << n;
    for (int n : m_state.Cfg.SerialPorts().keys())
        if (!numbers.contains(n)) numbers << n;
    const QStringList found = serialDevicesFound();
    m_ports->setRowCount(int(numbers.size()));
    for (int row = 0; row < numbers.size(); ++row) {
        const int n = numbers[row];
        auto* name = new QTableWidgetItem(QStringLiteral("COM%1").arg(n));
        // Enabled but not editable: the port name is a fixed label and only the device beside it
        // can change.
        name->setFlags(Qt::ItemIsEnabled);
        m_ports->setItem(row, 0, name);
        auto* device = new QComboBox(m_ports);
        device->setObjectName(QStringLiteral("CmbDispositivo%1").arg(n));
        // Editable, so a device that is not connected now can still be typed or kept.
        device->setEditable(true);
        device->addItem(QString());
        device->addItems(found);
        // Empty: the system's own device for that number.
        ClsCfgFile fresh;
        // Taken from a newly made configuration, not from the one in use, so the placeholder shows
        // the default device even when another is configured.
        device->lineEdit()->setPlaceholderText(fresh.SerialDevice(n) + QStringLiteral(" (predeterminado)"));
        // A port without an entry gives an empty text, which lets the placeholder show.
        device->setCurrentText(m_state.Cfg.SerialPorts().value(n));
        m_ports->setCellWidget(row, 1, device);
        m_deviceBoxes.insert(n, device);
    }
    auto* hint = namedLabel("LblPuertos",
                            QStringLiteral("Dispositivos encontrados: %1")
                                .arg(found.isEmpty() ? QStringLiteral("ninguno") : found.join(QStringLiteral(", "))),
                            group);
    hint->setWordWrap(true);
    // Wide enough for a default device's placeholder beside the port names.
    const QFontMetrics metrics(m_ports->font());
    m_ports->setColumnWidth(0, metrics.horizontalAdvance(QStringLiteral("COM888")) + 16);
    m_ports->setMinimumWidth(m_ports->columnWidth(0) +
                             metrics.horizontalAdvance(QStringLiteral("/dev/ttyS15 (predeterminado)")) + 80);
    box->addWidget(m_ports);
    box->addWidget(hint);
    return group;
}

// The positions match the entries of m_motor: 0 is SQLite and 1 is PostgreSQL. Other methods here
// test for index 1 to mean a server.
QStringList FEConfig::EngineNames() { return {QStringLiteral("sqlite"), QStringLiteral("postgresql")}; }

// These are PostgreSQL's own sslmode words. The position is the combo box index, in filling as
// well as in reading back.
QStringList FEConfig::SslModes()
{
    return {QStringLiteral("disable"), QStringLiteral("allow"),     QStringLiteral("prefer"),
            QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
}

QString FEConfig::NextStartText()
{
    return QStringLiteral("El cambio de base de datos se aplicará la próxima vez que se inicie Quento.");
}

// Builds the database group and gathers in m_serverOnly the widgets that matter only for
// PostgreSQL; motorChanged switches them all together. A new server field should go through
// serverRow to be included.
QGroupBox* FEConfig::buildBase()
{
    auto* group = new QGroupBox(QStringLiteral("Base de datos"), this);
    group->setObjectName(QStringLiteral("FrmBase"));
    auto* box = new QVBoxLayout(group);
    auto* grid = new QGridLayout;
    m_motor = new QComboBox(group);
    m_motor->setObjectName(QStringLiteral("CmbMotor"));
    m_motor->addItems({QStringLiteral("SQLite (archivo quento.qdf de la carpeta)"), QStringLiteral("PostgreSQL (servidor)")});
    const auto line = [group](const char* name) {
        auto* e = new QLineEdit(group);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    m_servidor = line("TxtServidor");
    m_puerto = line("TxtPuerto");
    m_puerto->setMaximumWidth(80);
    // Five digits are enough for the highest port, 65535; fillBase raises the limit when the file
    // holds a longer text.
    m_puerto->setMaxLength(5);
    m_nombre = line("TxtNombre");
    m_usuario = line("TxtUsuario");
    m_ssl = new QComboBox(group);
    m_ssl->setObjectName(QStringLiteral("CmbSsl"));
    m_ssl->addItems(SslModes());
    int row = 0;
    grid->addWidget(namedLabel("LblMotor", QStringLiteral("Motor"), group), row, 0);
    grid->addWidget(m_motor, row++, 1);
    // Captures the row counter by reference: label and field share one row, and the counter moves
    // on after the field is placed.
    const auto serverRow = [&](const char* name, const QString& caption, QWidget* field) {
        QLabel* label = namedLabel(name, caption, group);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row++, 1);
        m_serverOnly << label << field;
    };
    serverRow("LblServidor", QStringLiteral("Servidor"), m_servidor);
    serverRow("LblPuerto", QStringLiteral("Puerto"), m_puerto);
    serverRow("LblNombre", QStringLiteral("Base de datos"), m_nombre);
    serverRow("LblUsuario", QStringLiteral("Usuario"), m_usuario);
    serverRow("LblSsl", QStringLiteral("SSL"), m_ssl);
    grid->setColumnStretch(1, 1);
    box->addLayout(grid);

    auto* password = namedLabel("LblClave",
                                QStringLiteral("La contraseña no se guarda aquí: PostgreSQL la toma de su archivo de "
                                               "contraseñas (~/.pgpass, o el archivo que indique PGPASSFILE)."),
                                group);
    password->setWordWrap(true);
    box->addWidget(password);
    m_serverOnly << password;

    m_probar = new QPushButton(QStringLiteral("&Probar conexión"), group);
    m_probar->setObjectName(QStringLiteral("cmdProbar"));
    // Keeps Enter in a text box from starting a connection test, as push buttons in a dialog are
    // otherwise candidates for that key.
    m_probar->setAutoDefault(false);
    auto* probeRow = new QHBoxLayout;
    probeRow->addStretch();
    probeRow->addWidget(m_probar);
    box->addLayout(probeRow);
    // Connecting may take the server's whole time-out: the window stays live meanwhile.
    m_probe = new BackgroundWork(this);
    m_probeWait = new WaitLine(m_probe, group);
    m_probeWait->CancelButton()->hide(); // a connection under way cannot be called back
    box->addWidget(m_probeWait);
    box->addStretch();
    m_serverOnly << m_probar;
    connect(m_probar, &QPushButton::clicked, this, &FEConfig::cmdProbar_Click);
    // The slot also has to be called by hand in fillBase, because this signal comes only when the
    // index really changes.
    connect(m_motor, &QComboBox::currentIndexChanged, this, &FEConfig::motorChanged);
    return group;
}

void FEConfig::fillBase()
{
    const ClsCfgFile& cfg = m_state.Cfg;
    // An engine the file names wrongly is not guessed: Aceptar asks for one.
    m_motor->setCurrentIndex(cfg.UsesServer() ? 1 : cfg.KnownEngine() ? 0 : -1);
    // The bytes are decoded with the local encoding; baseFromForm repeats the same decoding to
    // tell whether a box was changed.
    m_servidor->setText(QString::fromLocal8Bit(cfg.Servidor));
    // A line edit cuts text beyond its limit, so the limit grows with the stored value: a port
    // written as "0005432" needs seven characters to be shown whole.
    m_puerto->setMaxLength(qMax(5, int(cfg.Puerto.size())));
    m_puerto->setText(QString::fromLocal8Bit(cfg.Puerto));
    m_nombre->setText(QString::fromLocal8Bit(cfg.Nombre));
    m_usuario->setText(QString::fromLocal8Bit(cfg.Usuario));
    // Outer spaces and case are ignored, so " Require " selects position 3. An unknown mode gives
    // -1, which leaves the box without a choice, and baseFromForm then asks for one.
    m_ssl->setCurrentIndex(int(SslModes().indexOf(QString::fromLocal8Bit(cfg.Ssl.trimmed()).toLower())));
    // With SQLite the index may be 0 already, and then no signal arrives to disable the server
    // fields.
    motorChanged();
}

void FEConfig::motorChanged()
{
    // SQLite and no choice at all (-1) both leave the server fields disabled.
    const bool server = m_motor->currentIndex() == 1;
    for (QWidget* w : std::as_const(m_serverOnly)) w->setEnabled(server);
}

// Copies the database boxes into the given configuration, or shows the first problem and returns
// false. The target may be partly written by then, so both callers pass a copy of the settings and
// drop it on failure.
bool FEConfig::baseFromForm(ClsCfgFile* into)
{
    const ClsCfgFile& was = m_state.Cfg;
    const int engine = m_motor->currentIndex();
    if (engine < 0) {
        refuse(QStringLiteral("Debe elegir el motor de la base de datos"), true);
        return false;
    }
    const bool server = engine == 1;
    // A value left as shown keeps the file's own spelling.
    into->Motor = was.KnownEngine() && was.UsesServer() == server ? was.Motor : EngineNames()[engine].toLatin1();
    // With SQLite the server values already in the target stay as they are and are not checked, so
    // they are still there when the user goes back to PostgreSQL.
    if (!server) return true;

    struct Field
    {
        QLineEdit* box;
        // A pointer to member lets one loop read the old value from the current settings and write
        // the new one into the target.
        QByteArray ClsCfgFile::*value;
        const char* missing;
        const char* what;
    };
    // The port has no text for a missing value because its own branch, the range check, deals with
    // an empty box.
    const Field fields[] = {
        {m_servidor, &ClsCfgFile::Servidor, "Debe indicar el servidor de la base de datos", "El servidor"},
        {m_puerto, &ClsCfgFile::Puerto, nullptr, "El puerto"},
        {m_nombre, &ClsCfgFile::Nombre, "Debe indicar el nombre de la base de datos", "El nombre de la base de datos"},
        {m_usuario, &ClsCfgFile::Usuario, "Debe indicar el usuario de la base de datos", "El usuario"},
    };
    for (const Field& f : fields) {
        const QString text = f.box->text();
        const QByteArray& old = was.*f.value;
        // An untouched box keeps the file's bytes exactly, outer spaces included; only an edited
        // value is trimmed and encoded again.
        const bool kept = text == QString::fromLocal8Bit(old);
        const QByteArray bytes = kept ? old : text.trimmed().toLocal8Bit();
        if (f.value == &ClsCfgFile::Puerto) {
            qint64 port = 0;
            // Both ends are allowed: 1 and 65535 pass, 0 and 65536 are refused.
            if (!DialogParts::WholeNumber(text, &port) || port < 1 || port > 65535) {
                refuse(QStringLiteral("El puerto del servidor debe estar entre 1 y 65535"));
                return false;
            }
        } else if (text.trimmed().isEmpty()) {
            refuse(QString::fromUtf8(f.missing), true);
            return false;
        } else if (!InputRules::IsPrintable(bytes) || (!kept && QString::fromLocal8Bit(bytes) != text.trimmed())) {
            // Also reached when a newly typed value does not survive the trip to the local
            // encoding and back, since the file would then hold something other than what was
            // typed.
            refuse(QStringLiteral("%1 no admite tabuladores, fines de línea ni otros caracteres de control")
                       .arg(QString::fromUtf8(f.what)));
            return false;
        }
        into->*f.value = bytes;
    }
    if (m_ssl->currentIndex() < 0) {
        refuse(QStringLiteral("Debe elegir el modo SSL de la conexión"), true);
        return false;
    }
    const QString mode = SslModes()[m_ssl->currentIndex()];
    // The same mode in another spelling is left as the file has it, so "Require" is not rewritten
    // to "require" just by accepting.
    into->Ssl = QString::fromLocal8Bit(was.Ssl.trimmed()).toLower() == mode ? was.Ssl : mode.toLatin1();
    return true;
}

// Tests the server as typed, before anything is saved. The values go into a local copy of the
// settings, so the configuration in use does not change.
void FEConfig::cmdProbar_Click()
{
    if (m_motor->currentIndex() != 1 || m_probe->Running()) return;
    ClsCfgFile typed = m_state.Cfg;
    if (!baseFromForm(&typed)) return;
    // Captured by value below: the test and its message speak of this server even if the boxes are
    // edited meanwhile.
    const DatabaseServer server = ProcessState::ServerOf(typed);
    m_probar->setEnabled(false);
    m_probeWait->Begin(QStringLiteral("Conectando con %1…").arg(server.Shown()));
    // The work only connects; the function it returns enables the button and shows the result, so
    // widgets are used there and not during the connection.
    m_probe->Start([this, server](const BackgroundWork::Context&) {
        const ServerProbe probe = ServerProbe::Try(server);
        return std::function<void()>([this, server, probe]() {
            m_probar->setEnabled(true);
            showProbe(server, probe);
            Q_EMIT probeEnded();
        });
    });
}

void FEConfig::showProbe(const DatabaseServer& server, const ServerProbe& probe)
{
    Prompter& p = Prompter::Get();
    switch (probe.Result()) {
    case ServerProbe::Outcome::Ready:
        p.Show(this,
               QStringLiteral("La conexión con %1 funciona. La base de datos ya tiene las tablas de Quento.")
                   .arg(server.Shown()),
               Prompter::Icon::Information, Prompter::DefaultTitle());
        break;
    // The server answered, but this is still a warning because the tables have to be created
    // before the database can be used.
    case ServerProbe::Outcome::NoTables:
        p.Show(this,
               QStringLiteral("La conexión con %1 funciona, pero la base de datos todavía no tiene las tablas de "
                              "Quento. Después de aceptar la configuración, créelas desde esta carpeta con:\n\n"
                              "quento-cli --crear-base")
                   .arg(server.Shown()),
               Prompter::Icon::Exclamation, Prompter::DefaultTitle());
        break;
    case ServerProbe::Outcome::Failed:
        p.Show(this, probe.Error(), Prompter::Icon::Critical, Prompter::DefaultTitle());
        break;
    }
}

// Gives a null pointer for a COM number that has no row in the table.
QComboBox* FEConfig::DeviceBox(int comNumber) const { return m_deviceBoxes.value(comNumber); }

// Loads the boxes from the configuration in use. Values that fit no entry or lie out of range are
// not corrected here; the checks in mnuOK_Click deal with them.
void FEConfig::fill()
{
    const ClsCfgFile& cfg = m_state.Cfg;
    m_fofe->addItems(ShownFormats());
    // A stored format that is not in the list gives -1 and leaves the box empty, which Aceptar
    // refuses until one is chosen.
    m_fofe->setCurrentIndex(int(StoredFormats().indexOf(cfg.FormatoFecha.trimmed())));
    m_delimitador->addItems(DelimiterNames());
    const QByteArray& d = cfg.Delimitador;
    // The reverse of DelimiterOf: an empty value is position 4, and whatever is not a tab, a comma
    // or a semicolon shows as a space.
    m_delimitador->setCurrentIndex(d == "\t" ? 1 : d == "," ? 2 : d == ";" ? 3 : d.isEmpty() ? 4 : 0);
    m_backup->setChecked(cfg.Backup == 1);
    m_modoVirtual->setChecked(cfg.ModoVirtual == 1);
    m_duplicados->setChecked(cfg.EliminarDuplicados == 1);
    // Must come after ModoVirtual is loaded: ticking this box runs chkModoLegajoChanged, which
    // clears the other. With both stored as 1, only this one ends up ticked.
    m_modoLegajo->setChecked(cfg.ModoLegajo == 1);
    // Shown as the file holds them, also when out of range: Aceptar refuses them then.
    const QString digits = padded(cfg.Longtag, 1);
    // Normally one character; a stored 12 or -3 widens the limit to two so that the value is not
    // cut into one that looks valid.
    m_digi->setMaxLength(qMax(1, int(digits.size())));
    m_digi->setText(digits);
    // Padded to a fixed width: a time-out of 5 shows as "05", and a connection time-out of 30 as
    // "00030".
    m_timeOut->setText(padded(cfg.TimeOut, 2));
    m_timeOutModem->setText(padded(cfg.TimeOutModem, 5));
    m_horas->Fill(cfg.Horas);
}

// Keeps the two options from being on together. Unticking makes the other box available again but
// does not bring back a tick it had before.
void FEConfig::chkModoLegajoChanged(bool checked)
{
    if (checked) m_modoVirtual->setChecked(false);
    m_modoVirtual->setEnabled(!checked);
}

void FEConfig::refuse(const QString& text, bool warning)
{
    Prompter::Get().Show(this, text, warning ? Prompter::Icon::Warning : Prompter::Icon::Critical,
                         Prompter::DefaultTitle());
}

// Collects the devices by COM number and stops at the first one that cannot be stored. The map may
// hold earlier ports by then, so it counts only when the result is true.
bool FEConfig::portsFromTable(QMap<int, QString>* ports)
{
    for (auto it = m_deviceBoxes.cbegin(); it != m_deviceBoxes.cend(); ++it) {
        const QString device = it.value()->currentText().trimmed();
        // An empty box adds no entry, which leaves the port on its default device.
        if (device.isEmpty()) continue;
        bool usable = true;
        for (const QChar c : device) usable = usable && c.isPrint();
        // The device must also come back unchanged from the local 8-bit encoding, or its stored
        // name would be a different one.
        if (!usable || QString::fromLocal8Bit(device.toLocal8Bit()) != device) {
            refuse(QStringLiteral("El dispositivo de COM%1 no es válido").arg(it.key()));
            return false;
        }
        ports->insert(it.key(), device);
    }
    return true;
}

// Has two stages: first the boxes are checked one by one, and the first bad one ends the attempt
// with nothing changed; then the copy is completed, saved and put to use. A new check belongs in
// the first stage.
void FEConfig::mnuOK_Click()
{
    qint64 digits = 0, timeOut = 0, timeOutModem = 0;
    if (m_fofe->currentIndex() < 0) return refuse(QStringLiteral("Debe especificar un formato de fecha"), true);
    if (!DialogParts::WholeNumber(m_digi->text(), &digits) || digits < 1 || digits > 8)
        return refuse(QStringLiteral("Error en los dígitos de tag(1 a 8)"));
    if (!DialogParts::WholeNumber(m_timeOut->text(), &timeOut) || timeOut < 1 || timeOut > 60)
        return refuse(QStringLiteral("TimeOut Incorrecto(1 a 60 segs.)"));
    // The number is read as 64 bits and limited to 32000 here, so the later cast to qint16, whose
    // maximum is 32767, loses nothing.
    if (!DialogParts::WholeNumber(m_timeOutModem->text(), &timeOutModem) || timeOutModem < 1 || timeOutModem > 32000)
        return refuse(QStringLiteral("TimeOut de conexión incorrecto(1 a 32000 segs.)"));
    QMap<int, QString> ports;
    // The reason has already been shown by portsFromTable, so there is only the return; the same
    // holds for baseFromForm below.
    if (!portsFromTable(&ports)) return;
    ClsCfgFile next = m_state.Cfg;
    QString wrongRule;
    if (!m_horas->Read(&next.Horas, &wrongRule)) return refuse(wrongRule);
    if (!baseFromForm(&next)) return;

    QString failure;
    bool databaseChanged = false;
    {
        // Lives only in this block, so the normal cursor is back before the messages that follow
        // it.
        RestoreCursor cursor;
        try {
            // The new values are written from a copy; the settings in use change only once
            // the file holds them.
            next.Version = 2;
            // The index was checked at the top to be zero or more, so it picks a real entry of the
            // parallel list.
            next.FormatoFecha = StoredFormats().value(m_fofe->currentIndex());
            next.EliminarDuplicados = m_duplicados->isChecked() ? 1 : 0;
            next.Backup = m_backup->isChecked() ? 1 : 0;
            next.ModoVirtual = m_modoVirtual->isChecked() ? 1 : 0;
            next.ModoLegajo = m_modoLegajo->isChecked() ? 1 : 0;
            next.Longtag = qint16(digits);
            next.TimeOut = qint16(timeOut);
            next.TimeOutModem = qint16(timeOutModem);
            next.Delimitador = DelimiterOf(m_delimitador->currentIndex());
            next.SetSerialPorts(ports);
            // Zero means saved. Otherwise the settings in use are left untouched and the reason is
            // shown after the block.
            if (next.SaveCfg() != 0) {
                failure = QStringLiteral("No se pudo grabar la configuración: %1").arg(next.LastError());
            } else {
                // Both descriptions must be taken before the assignment below replaces the old
                // settings.
                const DatabaseServer before = ProcessState::ServerOf(m_state.Cfg);
                const DatabaseServer after = ProcessState::ServerOf(next);
                // A change of engine counts in either direction, while a change in the server's
                // details counts only if the new settings use a server.
                databaseChanged = next.UsesServer() != m_state.Cfg.UsesServer() ||
                                  (next.UsesServer() && (before.Host != after.Host || before.Port != after.Port ||
                                                         before.Name != after.Name || before.User != after.User ||
                                                         before.SslMode != after.SslMode));
                m_state.Cfg = next;
                // The engine keeps a time-out of its own, so the new value has to be passed on for
                // it to apply in this run.
                m_state.Engine.SetTimeOut(m_state.Cfg.TimeOut);
                if (m_owner) m_owner->LoadText();
                // The escape is the single byte for the accented o in Latin-1. It ends before the
                // n, which is not a hexadecimal digit.
                m_state.Audit.AddRecord("Configuraci\xf3n:&Aceptar");
            }
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
    }
    // The dialog stays open with the boxes as typed, so the user can correct them or try again.
    if (!failure.isEmpty()) return refuse(failure);
    // The database in use stays open: downloads and sessions of this run keep going to it.
    if (databaseChanged)
        Prompter::Get().Show(this, NextStartText(), Prompter::Icon::Information, Prompter::DefaultTitle());
    accept();
}

void FEConfig::mnuCancel_Click() { reject(); }
