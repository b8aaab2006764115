/*
 * Builds the dialog that creates or edits one device entry in the registry of ProcessState. The
 * constructor creates the widgets and connects their signals, then fills them, taking the mode
 * from the registry's Operation: zero proposes a new entry, any other value loads an existing one.
 * Nothing typed reaches the registry until the accept slot has run its checks; it then copies the
 * fields into the registry's current entry and calls SetCurData. Operation is also the dialog's
 * answer: 1 after accepting, -1 after cancelling, so it must be set again before another dialog is
 * constructed.
 */
#include "ui/FEDevice.h"

#include "app/Ansi.h"
#include "app/InputRules.h"
#include "session/ProcessState.h"
#include "registry/DeviceEntry.h"
#include "ui/DialogParts.h"
#include "ui/FCbioReloj.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Registry texts are stored as bytes and pass through here before they are shown; storable() makes
// the opposite trip for the typed fields.
QString ui(const QByteArray& bytes) { return Ansi::ToUnicode(bytes); }

QLabel* namedLabel(const char* name, const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// The link combo lists the kinds in their stored order: serie, UDP, TCP.
bool networkChosen(const QComboBox* links)
{
    // The index test comes first because a combo with nothing selected gives -1, which must not be
    // cast to LinkKind; no selection counts as not a network link.
    return links->currentIndex() >= 0 && LinkSettings{.Kind = LinkKind(links->currentIndex())}.Network();
}

// Selects the item whose text is `text` (compared without surrounding spaces); with none,
// nothing stays selected.
void selectText(QComboBox* box, const QString& text)
{
    // MatchFixedString alone would ignore case; with the second flag "com2" does not select
    // "COM2". A failed search gives -1, and setCurrentIndex(-1) clears the selection, which the
    // accept slot later refuses.
    box->setCurrentIndex(box->findText(text.trimmed(), Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

// The field's text as stored bytes, or a refusal naming the field.
QString storable(const QString& what, const QString& text, int width, QByteArray* bytes)
{
    const QString refusal = InputRules::StorableText(what, text, bytes);
    if (!refusal.isEmpty()) return refusal;
    // The width is compared with the converted bytes, not with the QString, because the bytes are
    // what the entry stores. An empty return means the text is usable and `bytes` holds it.
    if (bytes->size() > width) return QStringLiteral("%1 admite hasta %2 caracteres").arg(what).arg(width);
    return {};
}

} // namespace

QStringList FEDevice::Speeds()
{
    return {QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
            QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600")};
}

// The position in this list is cast straight to LinkKind when saving, and the stored kind is used
// as the index when loading, so the order must follow that enumeration.
QStringList FEDevice::LinkNames() { return {QStringLiteral("serie"), QStringLiteral("udp"), QStringLiteral("tcp")}; }

FEDevice::FEDevice(ProcessState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setObjectName(QStringLiteral("FEDevice"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Adquisidor"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // build() must run before load(), which writes into the widgets created there. The signal
    // connections also exist by then, so selections made while loading already trigger
    // linkChanged().
    build();
    load();
    DialogParts::FitTitle(this);
    QApplication::restoreOverrideCursor();
}

void FEDevice::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QStringLiteral("Adquisidor"), true));

    auto* frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    auto* grid = new QGridLayout(frame);
    const auto combo = [frame](const char* name) {
        auto* c = new QComboBox(frame);
        c->setObjectName(QString::fromLatin1(name));
        c->setEditable(false);
        return c;
    };
    const auto line = [frame](const char* name, int maxLength) {
        auto* e = new QLineEdit(frame);
        e->setObjectName(QString::fromLatin1(name));
        // The limit counts characters and says nothing about their value: five let 65535 in, but
        // also 99999, so the accept slot still checks the range.
        e->setMaxLength(maxLength);
        return e;
    };
    m_prg = combo("CmbPrg");
    m_numero = combo("CmbNumero");
    DialogParts::LimitDropDown(m_prg);
    DialogParts::LimitDropDown(m_numero);
    DialogParts::ExactKeys(m_numero);
    QPalette blue = m_numero->palette();
    blue.setColor(QPalette::Button, QColor(0, 0, 128));
    blue.setColor(QPalette::Base, QColor(0, 0, 128));
    blue.setColor(QPalette::ButtonText, Qt::white);
    blue.setColor(QPalette::Text, Qt::white);
    m_numero->setPalette(blue);
    m_descrip = line("TxtDescrip", DeviceEntry::kDescripWidth);
    m_modelo = combo("CmbModelo");
    m_puerto = combo("CmbPuerto");
    m_velocidad = combo("CmbVelocidad");
    m_enlace = combo("CmbEnlace");
    m_ip = line("TxtIP", DeviceEntry::kIPWidth);
    m_portLocal = line("TxtPortLocal", 5);
    m_portRemoto = line("TxtPortRemoto", 5);
    m_tipoNumero = combo("CmbTipoNumero");
    m_archivo = line("TxtArchivo", DeviceEntry::kArchivoWidth);
    m_archivoFecha = new QCheckBox(frame);
    m_archivoFecha->setObjectName(QStringLiteral("ArchivoFecha"));
    m_path = new QLabel(frame);
    m_path->setObjectName(QStringLiteral("TxtPath"));
    m_path->setFrameShape(QFrame::StyledPanel);
    m_path->setMinimumWidth(260);
    m_examinar = new QPushButton(QStringLiteral("..."), frame);
    m_examinar->setObjectName(QStringLiteral("cmdExaminar"));
    m_examinar->setToolTip(QStringLiteral("Seleccione un Directorio..."));
    // Without this, Enter pressed in a field could open the folder browser, since push buttons in
    // a QDialog are auto-default unless told otherwise.
    m_examinar->setAutoDefault(false);

    // The last widget of each grid row advances the counter with row++, so a new field must be
    // added before that widget to stay on the same row.
    int row = 0;
    grid->addWidget(namedLabel("LblPrg", QStringLiteral("Orden"), frame), row, 0);
    grid->addWidget(m_prg, row, 1);
    grid->addWidget(namedLabel("LblNumero", QStringLiteral("Identificación"), frame), row, 2);
    grid->addWidget(m_numero, row++, 3);
    grid->addWidget(namedLabel("LblDescrip", QStringLiteral("Descripción"), frame), row, 0);
    grid->addWidget(m_descrip, row++, 1, 1, 3);
    grid->addWidget(namedLabel("LblModelo", QStringLiteral("Modelo"), frame), row, 0);
    grid->addWidget(m_modelo, row, 1);
    grid->addWidget(namedLabel("LblTipoNumero", QStringLiteral("Números de tag"), frame), row, 2);
    grid->addWidget(m_tipoNumero, row++, 3);
    grid->addWidget(namedLabel("LblPuerto", QStringLiteral("Puerto"), frame), row, 0);
    grid->addWidget(m_puerto, row, 1);
    grid->addWidget(namedLabel("LblVelocidad", QStringLiteral("Velocidad"), frame), row, 2);
    grid->addWidget(m_velocidad, row++, 3);
    grid->addWidget(namedLabel("LblEnlace", QStringLiteral("Enlace"), frame), row, 0);
    grid->addWidget(m_enlace, row, 1);
    grid->addWidget(namedLabel("LblIP", QStringLiteral("Dirección IP"), frame), row, 2);
    grid->addWidget(m_ip, row++, 3);
    grid->addWidget(namedLabel("LblPortLocal", QStringLiteral("Puerto local"), frame), row, 0);
    grid->addWidget(m_portLocal, row, 1);
    grid->addWidget(namedLabel("LblPortRemoto", QStringLiteral("Puerto remoto"), frame), row, 2);
    grid->addWidget(m_portRemoto, row++, 3);
    grid->addWidget(namedLabel("LblArchivo", QStringLiteral("Nombre de Archivo"), frame), row, 0);
    grid->addWidget(m_archivo, row, 1);
    auto* fecha = new QHBoxLayout;
    fecha->addWidget(m_archivoFecha);
    fecha->addWidget(namedLabel("LblArchivoFecha", QStringLiteral("Nombre Personalizado"), frame));
    fecha->addStretch();
    grid->addLayout(fecha, row++, 2, 1, 2);
    grid->addWidget(namedLabel("LblPath", QStringLiteral("Directorio"), frame), row, 0);
    auto* folder = new QHBoxLayout;
    folder->addWidget(m_path, 1);
    folder->addWidget(m_examinar);
    grid->addLayout(folder, row++, 1, 1, 3);
    layout->addWidget(frame);

    // Tab goes through the fields row by row, as they are shown.
    const QList<QWidget*> order{m_prg,       m_numero,    m_descrip,    m_modelo,  m_tipoNumero,
                                m_puerto,    m_velocidad, m_enlace,     m_ip,      m_portLocal,
                                m_portRemoto, m_archivo,  m_archivoFecha, m_examinar};
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(
        this, {{"mnu0", QStringLiteral("&Aceptar")}, {"mnu1", QStringLiteral("&Cancelar")}}, &b, 0));
    for (QPushButton* button : b) button->setToolTip(button->text());
    connect(b[0], &QPushButton::clicked, this, &FEDevice::mnuAceptar_Click);
    connect(b[1], &QPushButton::clicked, this, &FEDevice::mnuCancelar_Click);
    connect(m_examinar, &QPushButton::clicked, this, &FEDevice::cmdExaminar_Click);
    // The clicked signal comes from the user and not from setChecked(), so load() can restore the
    // box without replacing the stored file name. Clearing the box empties the name, and accepting
    // is then refused until one is typed.
    connect(m_archivoFecha, &QCheckBox::clicked, this, [this](bool checked) {
        m_archivo->setText(checked ? QStringLiteral("YYYYmmdd") : QString());
    });
    connect(m_enlace, &QComboBox::currentIndexChanged, this, &FEDevice::linkChanged);
}

void FEDevice::load()
{
    ClsListaRelojes& reg = m_state.Registry;
    m_numero->addItems(FCbioReloj::Alphabet());
    for (int n = 1; n <= 16; ++n) m_puerto->addItem(QStringLiteral("COM%1").arg(n));
    // The models are added from 0 to 6 in order, so the combo index is the model number that is
    // saved.
    for (qint16 m = 0; m <= 6; ++m) m_modelo->addItem(ui(ClsListaRelojes::GetModelo(m)));
    m_velocidad->addItems(Speeds());
    m_enlace->addItems(LinkNames());
    m_tipoNumero->addItems({QStringLiteral("Hexadecimal"), QStringLiteral("Decimal")});
    // A new entry may take a slot whose Deleted() is 1. Positions are shown with three digits, so
    // slot 7 appears as "007" and is read back as 7 on accepting.
    for (int p = 1; p <= ClsListaRelojes::kSlots; ++p)
        if (reg.Deleted(p) == 1) m_prg->addItem(QStringLiteral("%1").arg(p, 3, 10, QLatin1Char('0')));

    // A nonzero Operation names the entry to edit; GetCurData brings it into the registry's
    // current fields, which the lines below read.
    if (reg.Operation != 0) {
        reg.GetCurData(reg.Operation);
        m_prg->clear();
        m_prg->addItem(QStringLiteral("%1").arg(reg.m_Prg, 3, 10, QLatin1Char('0')));
        m_prg->setCurrentIndex(0);
        // The disabled combo does more than fix the position: the accept slot reads this state to
        // tell an edited entry from a new one.
        m_prg->setEnabled(false);
        selectText(m_numero, ui(reg.M_Numero));
        // A port or speed set elsewhere (the command-line tool takes COM1 to COM99) is offered too.
        const LinkSettings& link = reg.m_Link;
        const QString port = ui(link.Port).trimmed();
        // For example, a stored COM20 is missing from the sixteen listed ports, so it is appended
        // and can then be selected; otherwise saving would demand another port.
        if (!port.isEmpty() && m_puerto->findText(port) < 0) m_puerto->addItem(port);
        selectText(m_puerto, port);
        const QString speed = ui(link.Speed).trimmed();
        if (!speed.isEmpty() && m_velocidad->findText(speed) < 0) m_velocidad->addItem(speed);
        selectText(m_velocidad, speed);
        // A model outside 0 to 6 leaves the combo empty instead of showing a wrong one, and the
        // user must choose before accepting.
        m_modelo->setCurrentIndex(reg.m_Modelo >= 0 && reg.m_Modelo <= 6 ? reg.m_Modelo : -1);
        const qint16 kind = qint16(link.Kind);
        m_enlace->setCurrentIndex(kind >= 0 && kind <= 2 ? kind : -1);
        m_ip->setText(ui(link.Address).trimmed());
        m_portLocal->setText(QString::number(link.LocalPort));
        m_portRemoto->setText(QString::number(link.RemotePort));
        // The combo has two choices, but the stored number may have other values. It is remembered
        // so that an entry shown as Decimal can be saved with the value it had.
        m_storedTipoNumero = reg.m_TipoNumero;
        m_tipoNumero->setCurrentIndex(reg.m_TipoNumero == 2 ? 0 : 1);
        m_archivo->setText(ui(reg.M_Archivo));
        m_archivoFecha->setChecked(reg.m_ArchivoFecha != 0);
        m_path->setText(ui(reg.m_Path).trimmed());
        m_descrip->setText(ui(reg.m_Descrip).trimmed());
    } else {
        // With no slot to offer the selection is -1, and accepting is refused for missing data.
        m_prg->setCurrentIndex(m_prg->count() > 0 ? 0 : -1);
        m_numero->setCurrentIndex(0);
        selectText(m_puerto, QStringLiteral("COM2"));
        m_modelo->setCurrentIndex(2);
        selectText(m_velocidad, QStringLiteral("9600"));
        m_enlace->setCurrentIndex(0);
        m_portLocal->setText(QStringLiteral("7001"));
        m_portRemoto->setText(QStringLiteral("7001"));
        m_tipoNumero->setCurrentIndex(0);
        m_archivo->setText(QStringLiteral("devdat.txt"));
        m_archivoFecha->setChecked(false);
    }
    // setCurrentIndex emits nothing when the index does not change, so the address and port fields
    // are brought into line here in either mode.
    linkChanged();
}

void FEDevice::linkChanged()
{
    const bool network = networkChosen(m_enlace);
    for (QWidget* w : {static_cast<QWidget*>(m_ip), static_cast<QWidget*>(m_portLocal),
                       static_cast<QWidget*>(m_portRemoto)})
        w->setEnabled(network);
}

void FEDevice::cmdExaminar_Click()
{
    QString folder = Prompter::Get().BrowseForFolder(this, QStringLiteral("Seleccione un Directorio..."), m_path->text());
    // An empty folder stays empty; a separator added to it would turn it into a root path.
    if (!folder.isEmpty() && !folder.endsWith(QDir::separator())) folder += QDir::separator();
    m_path->setText(folder);
}

void FEDevice::refuse(const QString& text)
{
    // This just shows the message and returns, so `return refuse(...)` leaves the accept slot with
    // the dialog open and the typed values in place.
    Prompter::Get().Show(this, text, Prompter::Icon::Critical, QStringLiteral("Error"));
}

void FEDevice::mnuAceptar_Click()
{
    ClsListaRelojes& reg = m_state.Registry;
    // This is set before the checks, so a refused attempt already leaves 1 here; cancelling
    // afterwards replaces it with -1. For that reason the new-or-edit decision below does not look
    // at Operation.
    reg.Operation = 1;
    // The name keeps the case typed: on a file system that tells case apart, another case
    // would be another file.
    const QString name = m_archivo->text().trimmed();
    m_archivo->setText(name);
    const bool network = networkChosen(m_enlace);
    // An index of -1 means nothing is selected. The address is required for a network link alone.
    // The tag number type is not tested because load() always selects one.
    if (name.isEmpty() || m_puerto->currentIndex() < 0 || m_numero->currentIndex() < 0 || m_prg->currentIndex() < 0 ||
        m_modelo->currentIndex() < 0 || m_velocidad->currentIndex() < 0 || m_enlace->currentIndex() < 0 ||
        (network && m_ip->text().trimmed().isEmpty()))
        return refuse(QStringLiteral("Falta Especificar Datos"));
    // The folder has its own field, so the name must not carry a path. Two dots together are
    // refused anywhere, even in "a..b.txt".
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QStringLiteral("..")))
        return refuse(QStringLiteral("El nombre de archivo no puede contener \"/\", \"\\\" ni \"..\""));
    QString folder = m_path->text().trimmed();
    if (!folder.isEmpty() && !folder.endsWith(QDir::separator())) folder += QDir::separator();

    QByteArray archivo, path, descrip, ip;
    // All four conversions run while the list is built, filling the byte arrays used further down;
    // the loop then reports the first problem in this order.
    for (const QString& problem :
         {storable(QStringLiteral("El nombre de archivo"), name, DeviceEntry::kArchivoWidth, &archivo),
          storable(QStringLiteral("El directorio"), folder, DeviceEntry::kPathWidth, &path),
          storable(QStringLiteral("La descripción"), m_descrip->text(), DeviceEntry::kDescripWidth, &descrip),
          storable(QStringLiteral("La dirección IP"), m_ip->text().trimmed(), DeviceEntry::kIPWidth, &ip)})
        if (!problem.isEmpty()) return refuse(problem);
    // A serial entry may keep an address that is not valid, as long as it can be stored and fits.
    if (network && !InputRules::IsNetworkAddress(ip))
        return refuse(QStringLiteral("La dirección IP debe ser una dirección IPv4 o IPv6 o un nombre de equipo"));
    qint64 portLocal = 0, portRemoto = 0;
    // The number is read into 64 bits and compared before it is narrowed to the 32-bit field. Only
    // the upper limit is compared here; the lower one rests on WholeNumber.
    if (!DialogParts::WholeNumber(m_portLocal->text(), &portLocal) || portLocal > 65535)
        return refuse(QStringLiteral("El puerto local debe ser un número de 0 a 65535"));
    if (!DialogParts::WholeNumber(m_portRemoto->text(), &portRemoto) || portRemoto > 65535)
        return refuse(QStringLiteral("El puerto remoto debe ser un número de 0 a 65535"));

    // No refusal follows from here on, so the entry's fields in the registry change only after all
    // checks have passed.
    const int position = m_prg->currentText().toInt();
    const bool isNew = m_prg->isEnabled();
    m_path->setText(folder);
    reg.m_Version = DeviceEntry::kCurrentVersion;
    reg.m_Prg = qint16(position);
    reg.M_Numero = m_numero->currentText().toLatin1();
    reg.m_Modelo = qint16(m_modelo->currentIndex());
    LinkSettings& link = reg.m_Link;
    link.Port = m_puerto->currentText().toLatin1();
    link.Speed = m_velocidad->currentText().toLatin1();
    // These resets apply to edited entries too: saving writes M_Borrar 0, m_FHora 0 and M_Activo 1
    // whatever the entry held before.
    reg.M_Borrar = 0;
    reg.M_Archivo = archivo;
    reg.m_FHora = 0;
    reg.M_Activo = 1;
    reg.m_ArchivoFecha = m_archivoFecha->isChecked() ? 1 : 0;
    // Hexadecimal is saved as 2. For Decimal, a stored 1 stays 1, while a stored 2 means the user
    // switched away from Hexadecimal and becomes 0.
    reg.m_TipoNumero = m_tipoNumero->currentIndex() == 0 ? qint16(2) : (m_storedTipoNumero != 2 ? m_storedTipoNumero : qint16(0));
    reg.m_Descrip = descrip;
    reg.m_Path = path;
    link.Address = ip;
    link.Kind = LinkKind(m_enlace->currentIndex());
    link.LocalPort = qint32(portLocal);
    link.RemotePort = qint32(portRemoto);
    // The current fields belong to the shared registry, and load() does not read an entry in this
    // mode, so they could still hold values from one used earlier.
    if (isNew) {
        // What this dialog does not show starts empty; an edited entry keeps its own
        // (the suspension list file, the telephone and communication settings).
        link.Phone.clear();
        link.Noise = 0;
        reg.m_tipo = 0;
        reg.m_ArchivoHabil.clear();
    }
    // This comes after all the assignments because it is the step that hands the current fields
    // over to the chosen position.
    reg.SetCurData(position);
    QDialog::accept();
}

void FEDevice::mnuCancelar_Click() { reject(); }

void FEDevice::reject()
{
    // Escape and closing the window also arrive at reject(), so setting the answer here covers
    // them as well as the Cancel button.
    m_state.Registry.Operation = -1;
    QDialog::reject();
}
