#include "ui/FEConfig.h"

#include "app/ProcessState.h"
#include "ui/DialogParts.h"
#include "ui/FormP.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

namespace {

// A number as the boxes show it: at least `digits` digits, zeros in front.
QString padded(qint16 value, int digits)
{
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
    QStringList out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) out << info.systemLocation();
    out.sort();
    return out;
}

struct RestoreCursor
{
    RestoreCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

QStringList FEConfig::ShownFormats()
{
    return {QStringLiteral("dd/mm/YY"), QStringLiteral("dd/mm/YYYY"), QStringLiteral("mm/dd/YY"),
            QStringLiteral("mm/dd/YYYY"), QStringLiteral("YY/mm/dd"), QStringLiteral("YYYY/mm/dd"),
            QStringLiteral("YYmmdd"), QStringLiteral("YYYYmmdd")};
}

QList<QByteArray> FEConfig::StoredFormats()
{
    return {"dd\\/mm\\/YY", "dd\\/mm\\/YYYY", "mm\\/dd\\/YY", "mm\\/dd\\/YYYY",
            "YY\\/mm\\/dd", "YYYY\\/mm\\/dd", "YYmmdd",       "YYYYmmdd"};
}

QStringList FEConfig::DelimiterNames()
{
    return {QStringLiteral("espacio"), QStringLiteral("tabulador"), QStringLiteral(","), QStringLiteral(";"),
            QStringLiteral("ninguno")};
}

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
    m_modoLegajo = check("ChkModoLegajo", QStringLiteral("Reemplazar Tag por Legajo"));
    checks->addStretch();
    connect(m_modoLegajo, &QCheckBox::toggled, this, &FEConfig::chkModoLegajoChanged);

    auto* top = new QHBoxLayout;
    top->addLayout(grid);
    top->addSpacing(16);
    top->addLayout(checks);
    layout->addLayout(top);

    buildPorts();

    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(
        this, {{"mnuOK", QStringLiteral("&Aceptar")}, {"mnuCancel", QStringLiteral("&Cancelar")}}, &b));
    connect(b[0], &QPushButton::clicked, this, &FEConfig::mnuOK_Click);
    connect(b[1], &QPushButton::clicked, this, &FEConfig::mnuCancel_Click);

    fill();
}

void FEConfig::buildPorts()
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
        name->setFlags(Qt::ItemIsEnabled);
        m_ports->setItem(row, 0, name);
        auto* device = new QComboBox(m_ports);
        device->setObjectName(QStringLiteral("CmbDispositivo%1").arg(n));
        device->setEditable(true);
        device->addItem(QString());
        device->addItems(found);
        // Empty: the system's own device for that number.
        ClsCfgFile fresh;
        device->lineEdit()->setPlaceholderText(fresh.SerialDevice(n) + QStringLiteral(" (predeterminado)"));
        device->setCurrentText(m_state.Cfg.SerialPorts().value(n));
        m_ports->setCellWidget(row, 1, device);
        m_deviceBoxes.insert(n, device);
    }
    auto* hint = namedLabel("LblPuertos",
                            QStringLiteral("Dispositivos encontrados: %1")
                                .arg(found.isEmpty() ? QStringLiteral("ninguno") : found.join(QStringLiteral(", "))),
                            group);
    hint->setWordWrap(true);
    box->addWidget(m_ports);
    box->addWidget(hint);
    layout()->addWidget(group);
}

QComboBox* FEConfig::DeviceBox(int comNumber) const { return m_deviceBoxes.value(comNumber); }

void FEConfig::fill()
{
    const ClsCfgFile& cfg = m_state.Cfg;
    m_fofe->addItems(ShownFormats());
    m_fofe->setCurrentIndex(int(StoredFormats().indexOf(cfg.FormatoFecha.trimmed())));
    m_delimitador->addItems(DelimiterNames());
    const QByteArray& d = cfg.Delimitador;
    m_delimitador->setCurrentIndex(d == "\t" ? 1 : d == "," ? 2 : d == ";" ? 3 : d.isEmpty() ? 4 : 0);
    m_backup->setChecked(cfg.Backup == 1);
    m_modoVirtual->setChecked(cfg.ModoVirtual == 1);
    m_duplicados->setChecked(cfg.EliminarDuplicados == 1);
    m_modoLegajo->setChecked(cfg.ModoLegajo == 1);
    // Shown as the file holds them, also when out of range: Aceptar refuses them then.
    const QString digits = padded(cfg.Longtag, 1);
    m_digi->setMaxLength(qMax(1, int(digits.size())));
    m_digi->setText(digits);
    m_timeOut->setText(padded(cfg.TimeOut, 2));
    m_timeOutModem->setText(padded(cfg.TimeOutModem, 5));
}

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

bool FEConfig::portsFromTable(QMap<int, QString>* ports)
{
    for (auto it = m_deviceBoxes.cbegin(); it != m_deviceBoxes.cend(); ++it) {
        const QString device = it.value()->currentText().trimmed();
        if (device.isEmpty()) continue;
        bool usable = true;
        for (const QChar c : device) usable = usable && c.isPrint();
        if (!usable || QString::fromLocal8Bit(device.toLocal8Bit()) != device) {
            refuse(QStringLiteral("El dispositivo de COM%1 no es válido").arg(it.key()));
            return false;
        }
        ports->insert(it.key(), device);
    }
    return true;
}

void FEConfig::mnuOK_Click()
{
    qint64 digits = 0, timeOut = 0, timeOutModem = 0;
    if (m_fofe->currentIndex() < 0) return refuse(QStringLiteral("Debe especificar un formato de fecha"), true);
    if (!DialogParts::WholeNumber(m_digi->text(), &digits) || digits < 1 || digits > 8)
        return refuse(QStringLiteral("Error en los dígitos de tag(1 a 8)"));
    if (!DialogParts::WholeNumber(m_timeOut->text(), &timeOut) || timeOut < 1 || timeOut > 60)
        return refuse(QStringLiteral("TimeOut Incorrecto(1 a 60 segs.)"));
    if (!DialogParts::WholeNumber(m_timeOutModem->text(), &timeOutModem) || timeOutModem < 1 || timeOutModem > 32000)
        return refuse(QStringLiteral("TimeOut de conexión incorrecto(1 a 32000 segs.)"));
    QMap<int, QString> ports;
    if (!portsFromTable(&ports)) return;

    QString failure;
    {
        RestoreCursor cursor;
        try {
            // The new values are written from a copy; the settings in use change only once
            // the file holds them.
            ClsCfgFile next = m_state.Cfg;
            next.Version = 2;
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
            if (next.SaveCfg() != 0) {
                failure = QStringLiteral("No se pudo grabar la configuración: %1").arg(next.LastError());
            } else {
                m_state.Cfg = next;
                m_state.Engine.SetTimeOut(m_state.Cfg.TimeOut);
                if (m_owner) m_owner->LoadText();
                m_state.Audit.AddRecord("Configuraci\xf3n:&Aceptar");
            }
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
    }
    if (!failure.isEmpty()) return refuse(failure);
    accept();
}

void FEConfig::mnuCancel_Click() { reject(); }
