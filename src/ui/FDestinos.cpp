/*
 * Maintains the list of destinations that readings are delivered to, and tries one on request.
 * FDestinos shows the rows that Outbox reads from the database and keeps the same destinations in
 * m_shown, so a row number finds its destination. Adding and modifying go through an FEDestino
 * form and then save, which audits, writes and reloads the list; deleting asks first and uses the
 * same save. A trial runs in BackgroundWork while the buttons and list are disabled, and closing
 * during it is put off until it ends.
 */
#include "ui/FDestinos.h"

#include "app/Ansi.h"
#include "db/DatabaseError.h"
#include "delivery/Delivery.h"
#include "delivery/Outbox.h"
#include "session/Commands.h"
#include "session/ProcessState.h"
#include "ui/BackgroundWork.h"
#include "ui/DialogParts.h"
#include "ui/Prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
void tell(QWidget* parent, const QString& text, Prompter::Icon icon = Prompter::Icon::Critical)
{
    Prompter::Get().Show(parent, text, icon, Prompter::DefaultTitle());
}
} // namespace

// Keeps the whole destination in m_base besides filling the boxes, so what has no box here, such
// as Id, comes back unchanged from Read.
FEDestino::FEDestino(const Destination& d, const QString& startFolder, QWidget* parent)
    : QDialog(parent), m_base(d), m_startFolder(startFolder)
{
    setObjectName(QStringLiteral("FEDestino"));
    setWindowTitle(QStringLiteral("Destino"));
    auto* form = new QFormLayout;
    Nombre = new QLineEdit(d.Name, this);
    Nombre->setObjectName(QStringLiteral("txtNombre"));
    Nombre->setMaxLength(40);
    Tipo = new QComboBox(this);
    Tipo->setObjectName(QStringLiteral("cboTipo"));
    // The entry's text is the key: Read turns it back into a kind with ParseKind, so the entries
    // must be exactly what KindName gives.
    for (auto k : {Destination::Kind::Webhook, Destination::Kind::ErpNext, Destination::Kind::Folder})
        Tipo->addItem(Destination::KindName(k));
    Tipo->setCurrentText(d.KindName());
    Url = new QLineEdit(d.Url, this);
    Url->setObjectName(QStringLiteral("txtUrl"));
    Carpeta = new QLineEdit(d.Folder, this);
    Carpeta->setObjectName(QStringLiteral("txtCarpeta"));
    Credencial = new QLineEdit(d.CredentialFile, this);
    Credencial->setObjectName(QStringLiteral("txtCredencial"));
    CredencialEnv = new QLineEdit(d.CredentialEnv, this);
    CredencialEnv->setObjectName(QStringLiteral("txtCredencialEnv"));
    Campo = new QComboBox(this);
    Campo->setObjectName(QStringLiteral("cboCampo"));
    // These words are stored as they stand in Field, so changing one changes the saved value and
    // not just the caption.
    Campo->addItems({QStringLiteral("legajo"), QStringLiteral("tag")});
    Campo->setCurrentText(d.Field);
    Activo = new QCheckBox(QStringLiteral("Activo"), this);
    Activo->setObjectName(QStringLiteral("chkActivo"));
    Activo->setChecked(d.Enabled);
    form->addRow(QStringLiteral("Nombre:"), Nombre);
    form->addRow(QStringLiteral("Tipo:"), Tipo);
    form->addRow(QStringLiteral("Dirección (https://):"), Url);
    form->addRow(QStringLiteral("Carpeta:"), Carpeta);
    form->addRow(QStringLiteral("Archivo de credencial:"), Credencial);
    form->addRow(QStringLiteral("o variable de entorno:"), CredencialEnv);
    form->addRow(QStringLiteral("Identifica al empleado:"), Campo);
    form->addRow(QString(), Activo);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Aceptar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, &FEDestino::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // An address or a folder is read whole while it is typed.
    const int wide = fontMetrics().horizontalAdvance(QStringLiteral("https://sueldos.empresa.example/api/lecturas"));
    for (QLineEdit* box : {Url, Carpeta, Credencial}) box->setMinimumWidth(wide);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Starts from m_base and lays the trimmed boxes over it, then returns the first problem found or
// an empty text. The destination is written even when a problem is returned, so a caller must look
// at the result before using it.
QString FEDestino::Read(Destination* d) const
{
    *d = m_base;
    d->Name = Nombre->text().trimmed();
    Destination::ParseKind(Tipo->currentText(), &d->Type);
    d->Url = Url->text().trimmed();
    d->Folder = Carpeta->text().trimmed();
    d->CredentialFile = Credencial->text().trimmed();
    d->CredentialEnv = CredencialEnv->text().trimmed();
    // The two credential sources exclude each other; leaving both empty passes here and is left to
    // Check.
    if (!d->CredentialFile.isEmpty() && !d->CredentialEnv.isEmpty())
        return QStringLiteral("Indique el archivo de credencial o la variable de entorno, no los dos");
    d->Field = Campo->currentText();
    d->Enabled = Activo->isChecked();
    return d->Check(m_startFolder);
}

// Tests the fields on a scratch destination and closes only when Read finds no problem. An
// Accepted result therefore means that the boxes passed the checks, which FDestinos::edit relies
// on.
void FEDestino::accept()
{
    Destination d;
    const QString problem = Read(&d);
    if (!problem.isEmpty()) {
        tell(this, problem, Prompter::Icon::Warning);
        return;
    }
    QDialog::accept();
}

FDestinos::FDestinos(ProcessState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setObjectName(QStringLiteral("FDestinos"));
    setWindowTitle(QStringLiteral("Destinos de las lecturas"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("Lst"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("Nombre"), QStringLiteral("Tipo"), QStringLiteral("Activo"),
                             QStringLiteral("Dirección o carpeta"), QStringLiteral("Pendientes"),
                             QStringLiteral("Apartadas")});
    m_list->setTextElideMode(Qt::ElideMiddle);
    // The work object must exist before the wait line that is built on it.
    m_work = new BackgroundWork(this);
    m_wait = new WaitLine(m_work, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(m_wait);
    QList<QPushButton*>& b = m_buttons;
    layout->addLayout(DialogParts::ButtonRow(this,
                                             {{"cmd0", QStringLiteral("&Agregar")},
                                              {"cmd1", QStringLiteral("&Modificar")},
                                              {"cmd2", QStringLiteral("&Borrar")},
                                              {"cmd4", QStringLiteral("&Probar")},
                                              {"cmd3", QStringLiteral("&Salir")}},
                                             &b));
    // The index follows the order in the list above, not the number in the object name: b[3] is
    // cmd4 (Probar) and b[4] is cmd3 (Salir).
    connect(b[0], &QPushButton::clicked, this, &FDestinos::Agregar);
    connect(b[1], &QPushButton::clicked, this, &FDestinos::Modificar);
    connect(b[2], &QPushButton::clicked, this, &FDestinos::Borrar);
    connect(b[3], &QPushButton::clicked, this, &FDestinos::Probar);
    connect(b[4], &QPushButton::clicked, this, &QDialog::accept);
    // The wait line's button is not in m_buttons, so it stays usable while setProbing has the
    // others disabled.
    connect(m_wait->CancelButton(), &QPushButton::clicked, m_work, &BackgroundWork::Cancel);
    resize(720, 320);
    Refrescar();
    // Short columns as wide as their headings; the address takes the rest.
    DialogParts::ShareColumns(m_list, Direccion);
}

bool FDestinos::Probing() const { return m_work->Running(); }

// Locks the buttons and the list together, so the destinations cannot be edited, nor a second
// trial started, while one runs. Salir is locked too, which leaves reject as the way to ask for
// closing.
void FDestinos::setProbing(bool probing)
{
    for (QPushButton* b : std::as_const(m_buttons)) b->setEnabled(!probing);
    m_list->setEnabled(!probing);
}

// With no trial running it closes at once. Otherwise it cancels the trial and only notes the wish
// to close; the closure at the end of Probar then does the closing. The dialog has to stay until
// that point because the closure uses its widgets.
void FDestinos::reject()
{
    if (!Probing()) return QDialog::reject();
    m_work->Cancel();
    m_closeWhenDone = true;
}

// Reloads m_shown and builds one row for each entry in the same order, which selected depends on.
// If the list cannot be read the tree stays empty, so nothing is selected and the actions that
// need a destination do nothing.
void FDestinos::Refrescar()
{
    m_list->clear();
    try {
        m_shown = Outbox::List(m_state.Db);
        for (const Destination& d : std::as_const(m_shown)) {
            // One column serves both cases: a folder destination shows its folder, the other kinds
            // their address.
            const QString where = d.Type == Destination::Kind::Folder ? d.Folder : d.Url;
            auto* item = new QTreeWidgetItem(
                m_list, {d.Name, d.KindName(), d.Enabled ? QStringLiteral("Sí") : QStringLiteral("No"), where,
                         QString::number(Outbox::Count(m_state.Db, d.Id, Outbox::Pending)),
                         QString::number(Outbox::Count(m_state.Db, d.Id, Outbox::Parked))});
            // The column elides long texts in the middle, so the tooltip carries the whole one.
            item->setToolTip(Direccion, where);
            for (const int c : {Pendientes, Apartadas}) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        }
    } catch (const DatabaseError& e) {
        tell(this, QStringLiteral("No se pudieron leer los destinos: %1").arg(e.Message()));
    }
    // The first row is made current so that Modificar, Borrar and Probar have a target after each
    // reload.
    if (m_list->topLevelItemCount() > 0) m_list->setCurrentItem(m_list->topLevelItem(0));
    // Short columns as wide as their texts; the address or folder takes the rest.
    for (const int c : {Nombre, Tipo, Activo, Pendientes, Apartadas}) {
        m_list->resizeColumnToContents(c);
        // Twelve pixels more than the contents need, as air between the columns.
        m_list->header()->resizeSection(c, m_list->header()->sectionSize(c) + 12);
    }
}

// Returns a pointer into m_shown, or null when there is no current row. Refrescar replaces that
// list, so callers copy the destination before they open a dialog or save.
const Destination* FDestinos::selected() const
{
    const int row = m_list->indexOfTopLevelItem(m_list->currentItem());
    return row >= 0 && row < m_shown.size() ? &m_shown[row] : nullptr;
}

// On cancel the caller's destination stays untouched.
bool FDestinos::edit(Destination* d, const QString& title)
{
    FEDestino form(*d, m_state.StartFolder(), this);
    form.setWindowTitle(title);
    if (form.exec() != QDialog::Accepted) return false;
    // The returned text can be ignored: the form was accepted, so the same fields have already
    // passed Read.
    form.Read(d);
    return true;
}

// Works in a fixed order: unique name, audit record, database, reload. A failed step shows its
// reason and stops the ones after it, so nothing is changed in the database without an audit
// record first.
bool FDestinos::save(const Destination& d, const QString& action)
{
    for (const Destination& other : std::as_const(m_shown)) {
        // Comparing the Id lets a destination keep its own name when it is modified or deleted;
        // only another one with that name is refused. The comparison respects case.
        if (other.Name == d.Name && other.Id != d.Id) {
            tell(this, QStringLiteral("Ya hay un destino llamado \"%1\"").arg(d.Name), Prompter::Icon::Warning);
            return false;
        }
    }
    if (m_state.Audit.AddRecord(d.AuditLine(action)) != 1) {
        tell(this, Commands::AuditRefusal(m_state.Audit.LastError()));
        return false;
    }
    try {
        // Add works on a copy, so the caller's destination stays as it was passed.
        Destination copy = d;
        // The action word goes into the audit line and also picks the operation; a word other than
        // "agregar" or "borrar" means an update.
        if (action == QLatin1String("agregar"))
            Outbox::Add(m_state.Db, copy);
        else if (action == QLatin1String("borrar"))
            Outbox::Remove(m_state.Db, d.Id);
        else
            Outbox::Update(m_state.Db, d);
    } catch (const DatabaseError& e) {
        tell(this, QStringLiteral("Error en la base de datos: %1").arg(e.Message()));
        return false;
    }
    Refrescar();
    return true;
}

void FDestinos::Agregar()
{
    Destination d;
    if (edit(&d, QStringLiteral("Agregar destino"))) save(d, QStringLiteral("agregar"));
}

void FDestinos::Modificar()
{
    const Destination* current = selected();
    if (!current) return;
    Destination d = *current;
    if (edit(&d, QStringLiteral("Modificar destino"))) save(d, QStringLiteral("modificar"));
}

void FDestinos::Borrar()
{
    const Destination* current = selected();
    if (!current) return;
    // Copied because the question below runs its own event loop and save ends by replacing
    // m_shown, where the pointer leads.
    const Destination d = *current;
    if (!Prompter::Get().AskYesNo(this,
                                  QStringLiteral("¿Borrar el destino \"%1\"? Las lecturas que esperan en su cola no "
                                                 "se le enviarán.")
                                      .arg(d.Name),
                                  Prompter::Icon::Question, Prompter::DefaultTitle(), true))
        return;
    save(d, QStringLiteral("borrar"));
}

// Takes the destination and the delivery options as copies before starting, so the work does not
// depend on the list. The work itself only probes; whatever touches the window is in the function
// it returns.
void FDestinos::Probar()
{
    const Destination* current = selected();
    if (!current || Probing()) return;
    const Destination d = *current;
    DeliveryOptions o;
    o.StartFolder = m_state.StartFolder();
    o.ReadSettings(m_state.FilePath(QStringLiteral("quento.ini")));
    setProbing(true);
    m_wait->Begin(QStringLiteral("Probando %1…").arg(d.Name));
    m_work->Start([this, d, o](const BackgroundWork::Context& context) mutable {
        // Gives the probe a way to ask whether Cancelar was pressed, so that it can stop early.
        o.Cancelled = [context]() { return context.Cancelled(); };
        const QString problem = Delivery::Probe(d, o);
        // Read once the probe is over and tested before its answer, so a cancelled trial is
        // reported as cancelled even if the probe also returned a problem.
        const bool cancelled = context.Cancelled();
        return std::function<void()>([this, d, problem, cancelled]() {
            setProbing(false);
            if (cancelled) {
                // When the user is already closing the dialog, the notice of the cancelled trial
                // is left out.
                if (!m_closeWhenDone) tell(this, QStringLiteral("%1: prueba cancelada").arg(d.Name), Prompter::Icon::Information);
            } else if (problem.isEmpty())
                tell(this, QStringLiteral("%1: responde").arg(d.Name), Prompter::Icon::Information);
            else
                tell(this, QStringLiteral("%1: %2").arg(d.Name, problem));
            // Calls the base class directly, so the close that was put off does not pass through
            // the Probing test again.
            if (m_closeWhenDone) QDialog::reject();
            Q_EMIT probeEnded();
        });
    });
}
