/*
 * Lets the operator download the selected collector's readings into a file and follow the counters
 * meanwhile. The constructor builds the controls, fills in texts and the proposed target, then
 * creates the session whose reader signals feed the counters and the message line. The start
 * button validates the target, packs the choices into a request and stays inside the session's
 * download until it ends. During that time a running flag turns the start button, the close box
 * and Escape into cancel requests, passed on through a cancel flag in the shared engine. The exits
 * clear that flag again.
 */
#include "ui/FLeer.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/OwnFiles.h"
#include "session/Commands.h"
#include "session/CollectorSession.h"
#include "session/ProcessState.h"
#include "readings/ClsReader.h"
#include "readings/DownloadTarget.h"
#include "ui/DialogParts.h"
#include "ui/FormP.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QVBoxLayout>

#include <optional>

namespace {

// The object name lets a label be looked up from outside, for instance with findChild; its visible
// text comes later, from loadTexts or from the signals.
QLabel* namedLabel(const char* name, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// A folder as the operator typed it, relative ones counted from the start-up folder,
// with the separator at the end that the pipeline expects.
QString folderPath(const QString& text, const QString& base)
{
    // Blank input becomes an empty string here, and both callers of the result test for that
    // before they use the folder.
    return text.trimmed().isEmpty() ? QString() : DownloadTarget::AbsoluteFolder(text, base);
}

} // namespace

// The order matters: loadTexts, the check boxes and proposeTarget write to widgets that
// buildControls creates, and the connections need the session because its reader is their sender.
FLeer::FLeer(ProcessState& state, FormP* owner) : QDialog(owner), m_state(state), m_owner(owner)
{
    setObjectName(QStringLiteral("FLeer"));
    setWindowIcon(Pictures::AppIcon());
    buildControls();

    // The flag lives in the shared engine, so a request left by an earlier command would still be
    // set when this window opens.
    m_state.Engine.SetCancel(0);
    loadTexts();
    m_repetidos->setChecked(m_state.Cfg.EliminarDuplicados == 1);
    // Erasing afterwards is the erase command: only for users who may run it, and never by default.
    m_borrar->setChecked(false);
    m_borrar->setEnabled(Commands::Allowed(Command::BorrarLecturas, m_state.Users.GetLevel()));

    // Override cursors are kept on a stack, so this call needs the matching restoreOverrideCursor
    // further down.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setEnabled(false);
    proposeTarget();
    m_session = std::make_unique<CollectorSession>(m_state);
    ClsReader* reader = &m_session->Reader();
    // The last argument of paintCounters forces the first and last values onto the screen. With a
    // total of 500, 0 and 500 are painted at once, while 1 to 499 are painted only when 20 ms have
    // gone by since the last painting.
    connect(reader, &ClsReader::dowloading, this, [this](int pReg, int pErr, int pTotal) {
        showCount(m_leidas, pReg);
        showCount(m_erroneas, pErr);
        showCount(m_totales, pTotal);
        showProgress(QStringLiteral("Leídas %1 de %2"), pReg, pTotal);
        paintCounters(pReg == 0 || pReg >= pTotal);
    });
    // Saving reuses the bar of the reading phase with its own text and total; the other three
    // counters keep what the download reported.
    connect(reader, &ClsReader::Grabando, this, [this](int pCurr, int pTotal) {
        showCount(m_grabadas, pCurr);
        showProgress(QStringLiteral("Grabadas %1 de %2"), pCurr, pTotal);
        paintCounters(pCurr == 0 || pCurr >= pTotal);
    });
    // These three signals only set the message line. mnuAceptar_Click later checks whether it is
    // empty, so that the text given here is kept and not overwritten by the outcome.
    connect(reader, &ClsReader::LecturasConError, this,
            [this](int) { m_msg->setText(QStringLiteral("EXISTEN LECTURAS CON ERRORES.")); });
    connect(reader, &ClsReader::ErrorDeDescarga, this,
            [this] { m_msg->setText(QStringLiteral("Errores durante la descarga")); });
    connect(reader, &ClsReader::NoHayLecturas, this,
            [this] { m_msg->setText(QStringLiteral("Adquisidor sin Lecturas")); });
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    m_running = false;
}

// Defined here, where CollectorSession is a complete type; the header only forward-declares it,
// and unique_ptr cannot delete an incomplete type.
FLeer::~FLeer() = default;

// The session owns the reader, so the pointer is valid only as long as this dialog lives.
ClsReader* FLeer::Reader() const { return &m_session->Reader(); }

// Creates the widgets without their captions, which loadTexts supplies. They have this dialog as
// parent, so Qt deletes them with it and the raw member pointers need no clean-up.
void FLeer::buildControls()
{
    auto* layout = new QVBoxLayout(this);
    m_title = DialogParts::Title(this, QString());
    layout->addWidget(m_title);
    layout->addWidget(DialogParts::CollectorLine(this, m_state));

    auto* target = new QGridLayout;
    m_lblCarpeta = namedLabel("LblCarpeta", this);
    m_dir = new QLineEdit(this);
    m_dir->setObjectName(QStringLiteral("Dir1"));
    m_dir->setMinimumWidth(320);
    m_browse = new QPushButton(this);
    m_browse->setObjectName(QStringLiteral("cmdExaminar"));
    connect(m_browse, &QPushButton::clicked, this, &FLeer::cmdExaminar_Click);
    m_lblArchivo = namedLabel("LblArchivo", this);
    m_archivo = new QLineEdit(this);
    m_archivo->setObjectName(QStringLiteral("ArchivoReg"));
    m_repetidos = new QCheckBox(this);
    m_repetidos->setObjectName(QStringLiteral("ChkRepetidos"));
    target->addWidget(m_lblCarpeta, 0, 0);
    target->addWidget(m_dir, 0, 1);
    target->addWidget(m_browse, 0, 2);
    target->addWidget(m_lblArchivo, 1, 0);
    target->addWidget(m_archivo, 1, 1, 1, 2);
    target->addWidget(m_repetidos, 2, 1, 1, 2);
    m_borrar = new QCheckBox(this);
    m_borrar->setObjectName(QStringLiteral("ChkBorrarAlTerminar"));
    target->addWidget(m_borrar, 3, 1, 1, 2);
    layout->addLayout(target);

    auto* counters = new QGridLayout;
    m_lblTotales = namedLabel("LblTotales", this);
    m_lblLeidas = namedLabel("lblLeidas", this);
    m_lblErroneas = namedLabel("lblErroneas", this);
    m_lblGrabadas = namedLabel("lblGrabadas", this);
    m_totales = namedLabel("TxtTotales", this);
    m_leidas = namedLabel("txtLeidas", this);
    m_erroneas = namedLabel("txtErroneas", this);
    m_grabadas = namedLabel("txtGrabadas", this);
    // The two arrays run in parallel: index i is the grid column, with the caption in row 0 and
    // its value below in row 1. A new counter needs an entry in both and a higher loop limit.
    QLabel* captions[] = {m_lblTotales, m_lblLeidas, m_lblErroneas, m_lblGrabadas};
    QLabel* values[] = {m_totales, m_leidas, m_erroneas, m_grabadas};
    for (int i = 0; i < 4; ++i) {
        values[i]->setFrameShape(QFrame::StyledPanel);
        values[i]->setMinimumWidth(80);
        values[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        counters->addWidget(captions[i], 0, i);
        counters->addWidget(values[i], 1, i);
    }
    layout->addLayout(counters);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("Progreso"));
    // A range of 0 to 1 with value 0 shows an empty, idle bar; a range of 0 to 0 would make Qt
    // show the moving busy indicator.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    m_progress->setFormat(QString());
    layout->addWidget(m_progress);

    m_msg = namedLabel("lblMsg", this);
    QFont bold = m_msg->font();
    bold.setBold(true);
    m_msg->setFont(bold);
    m_msg->setWordWrap(true);
    layout->addWidget(m_msg);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_aceptar = new QPushButton(this);
    m_aceptar->setObjectName(QStringLiteral("mnuAceptar"));
    // Without auto-default, Enter in a text field does not press this button and so cannot start a
    // download by accident.
    m_aceptar->setAutoDefault(false);
    connect(m_aceptar, &QPushButton::clicked, this, &FLeer::mnuAceptar_Click);
    m_cancelar = new QPushButton(this);
    m_cancelar->setObjectName(QStringLiteral("mnuCancelar"));
    m_cancelar->setAutoDefault(false);
    connect(m_cancelar, &QPushButton::clicked, this, &FLeer::mnuCancelar_Click);
    buttons->addWidget(m_aceptar);
    buttons->addWidget(m_cancelar);
    layout->addLayout(buttons);
}

void FLeer::loadTexts()
{
    setWindowTitle(QStringLiteral("Descarga de Datos"));
    m_title->setText(QStringLiteral("Descarga de Datos"));
    m_lblCarpeta->setText(QStringLiteral("Carpeta"));
    m_browse->setText(QStringLiteral("E&xaminar..."));
    m_lblArchivo->setText(QStringLiteral("Nombre de Archivo"));
    m_lblTotales->setText(QStringLiteral("Totales"));
    m_lblLeidas->setText(QStringLiteral("Leídas  "));
    m_lblErroneas->setText(QStringLiteral("Erróneas"));
    m_lblGrabadas->setText(QStringLiteral("Grabadas"));
    m_aceptar->setText(QStringLiteral("&Aceptar"));
    m_cancelar->setText(QStringLiteral("&Salir"));
    m_repetidos->setText(QStringLiteral("Eliminar Lecturas Múltiples"));
    m_borrar->setText(QStringLiteral("Borrar el adquisidor al terminar"));
}

void FLeer::proposeTarget()
{
    // The folder starts where the program does, and stays there when the collector's folder
    // does not exist; the operator then picks another one.
    m_dir->setText(QDir::toNativeSeparators(m_state.StartFolder()));
    const int n = m_state.Cfg.RelojActivo;
    DownloadTarget target;
    // Only 1 to kSlots are valid positions. With any other value no collector is selected, so the
    // start-up folder and a fixed file name are proposed instead of asking the registry.
    if (n >= 1 && n <= ClsListaRelojes::kSlots) {
        target = DownloadTarget::Propose(m_state.Registry, Clock::Now());
    } else {
        target.Folder = m_state.StartFolder();
        target.Name = "devdat.txt";
    }
    // The proposed name is held as ANSI bytes and shown as Unicode; mnuAceptar_Click converts it
    // back when it fills the request.
    m_archivo->setText(Ansi::ToUnicode(target.Name));
    const QString folder = folderPath(target.Folder, m_state.StartFolder());
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) m_dir->setText(QDir::toNativeSeparators(folder));
}

// A leading space takes the place of the minus sign: 12 is shown as " 12" and -1 as "-1".
void FLeer::showCount(QLabel* label, int value)
{
    label->setText(value >= 0 ? QLatin1Char(' ') + QString::number(value) : QString::number(value));
}

// The maximum is at least 1, since a total of 0 would switch the bar to its busy indicator. The
// value is clamped for the bar only: 130 of 120 fills the bar, yet its text still says 130.
void FLeer::showProgress(const QString& format, int value, int total)
{
    // The bar's text carries the same numbers as the counters; paintCounters paints it
    // with them, so it never shows an older value than they do.
    const int maximum = qMax(total, 1);
    m_progress->setRange(0, maximum);
    m_progress->setValue(qBound(0, value, maximum));
    m_progress->setFormat(format.arg(value).arg(total));
}

void FLeer::paintCounters(bool now)
{
    // The save phase does not yield to the event loop, so the counters are painted here.
    // Painting them for each of thousands of readings would take longer than saving them:
    // at most every 20 ms, and always the first and the last value.
    if (!now && m_painted.isValid() && m_painted.elapsed() < 20) return;
    // The rectangles are translated to this dialog's coordinates because the repaint is done on
    // the dialog, not on the separate widgets.
    QRegion changed;
    for (QWidget* w : {static_cast<QWidget*>(m_totales), static_cast<QWidget*>(m_leidas),
                       static_cast<QWidget*>(m_erroneas), static_cast<QWidget*>(m_grabadas),
                       static_cast<QWidget*>(m_progress)})
        changed += QRect(w->mapTo(this, QPoint(0, 0)), w->size());
    repaint(changed); // one pass over the window, not one per counter
    // The clock restarts only after a real painting, so skipped calls do not push the next one
    // back. Until the first painting it is not valid, which lets that one through.
    m_painted.start();
}

QString FLeer::targetFolder() const { return folderPath(m_dir->text(), m_state.StartFolder()); }

// An empty answer means no folder was chosen, and the field then keeps its text.
void FLeer::cmdExaminar_Click()
{
    const QString chosen =
        Prompter::Get().BrowseForFolder(this, QStringLiteral("Carpeta de destino de las lecturas"), m_dir->text());
    if (!chosen.isEmpty()) m_dir->setText(QDir::toNativeSeparators(chosen));
}

// Starts the download, or cancels it when one is running. The second case happens while the first
// call is still inside Download further down the stack, so it may only set the flag and return.
// Name, folder, refusal and existing file are checked in that order, and nothing is changed on
// disk by this method until all have passed.
void FLeer::mnuAceptar_Click()
{
    if (m_running) {
        m_state.Engine.SetCancel(1);
        m_aceptar->setText(QStringLiteral("&Aceptar"));
        return;
    }
    if (m_archivo->text().trimmed().isEmpty()) {
        Prompter::Get().Show(this, QStringLiteral("El nombre del archivo no puede quedar vacio"),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    const QString folder = targetFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        Prompter::Get().Show(this, QStringLiteral("La carpeta ") + m_dir->text().trimmed() + QStringLiteral(" no existe."),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
        m_dir->setFocus();
        return;
    }
    const QString name = m_archivo->text().trimmed();
    if (const QString refusal = OwnFiles::RefusalToDownload(folder, name, m_state.StartFolder()); !refusal.isEmpty()) {
        Prompter::Get().Show(this, refusal, Prompter::Icon::Critical, Prompter::DefaultTitle());
        m_archivo->setFocus();
        return;
    }
    // Plain concatenation works because folderPath returns the folder with its closing separator.
    m_target = folder + name;
    m_replace = false;
    if (QFileInfo::exists(m_target)) {
        // The answer is the number of the button as text: "1" appends, "2" replaces, and anything
        // else returns to the file name without downloading.
        const QString answer = Prompter::Get().Msg(
            this, QStringLiteral("El archivo ") + QDir::toNativeSeparators(m_target) + QStringLiteral(" ya Existe."),
            QStringLiteral("&Agregar"), QStringLiteral("&Reemplazar"), QStringLiteral("&Cancelar"));
        if (answer == QLatin1String("2")) {
            m_replace = true;
        } else if (answer != QLatin1String("1")) {
            m_archivo->setFocus();
            return;
        }
    }

    DownloadRequest request;
    request.Folder = folder;
    request.Name = Ansi::FromUnicode(name);
    request.Replace = m_replace;
    request.EliminarDuplicados = m_repetidos->isChecked() ? 1 : 0;
    // This has to be read before Download, because BeforeStart disables the box and isEnabled
    // would then be false.
    request.EraseAfter = m_borrar->isEnabled() && m_borrar->isChecked();
    // Once the lock is held the dialog runs: its start button cancels from now on.
    request.BeforeStart = [this]() -> QString {
        // Clears any cancel request made before this run, which would otherwise stop it at once.
        m_state.Engine.SetCancel(0);
        m_aceptar->setText(QStringLiteral("&Cancelar"));
        m_cancelar->setEnabled(false);
        m_browse->setEnabled(false);
        m_borrar->setEnabled(false);
        m_running = true;
        return {};
    };
    // The erase writes its audit line first; without it the collector is left as it is.
    request.BeforeErase = [this]() { return m_session->AuditFirst(Commands::Caption(Command::BorrarLecturas)); };
    std::optional<DownloadResult> result;
    {
        // The busy mark is optional because the dialog may have no owner. The inner block ends it
        // before any message box below is shown.
        std::optional<FormP::BusyScope> busy;
        if (m_owner) busy.emplace(*m_owner);
        // The main window is busy, but this dialog's cancel button must stay usable.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        result = m_session->Download(request);
        QApplication::restoreOverrideCursor();
    }
    // Without the lock the download did not begin, so the controls are left alone and the operator
    // can press the button again.
    if (!result->Locked) {
        Prompter::Get().Show(this, result->Error, Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    // Must be reset before the messages below, or the dialog would keep treating attempts to close
    // it as cancel requests.
    m_running = false;
    if (result->Erase) {
        // The download already succeeded: a refused erase is told on the message line, not as an error.
        if (*result->Erase && m_owner) m_owner->ReadingsErased(m_state.Cfg.RelojActivo);
        const QString outcome = *result->Erase ? QStringLiteral("Las lecturas han sido borradas")
                                               : QStringLiteral("No se borró el adquisidor: ") + result->Erase->Reason();
        // What the download said (readings with errors) stays above the erase's outcome.
        m_msg->setText(m_msg->text().isEmpty() ? outcome : m_msg->text() + QLatin1Char('\n') + outcome);
    }
    // Either way the start button ends up disabled: a window serves one run, and only leaving it
    // remains.
    if (result->Download) {
        m_aceptar->setText(QStringLiteral("&Aceptar"));
        m_aceptar->setEnabled(false);
        m_cancelar->setEnabled(true);
        m_state.Engine.SetCancel(0);
    } else {
        // A download that failed before any reading was pulled also says why on the message line.
        if (m_msg->text().isEmpty()) m_msg->setText(result->Error);
        QString text = QStringLiteral("No se pudieron descargar las lecturas");
        if (!result->Error.isEmpty()) text += QStringLiteral("\n\n") + result->Error;
        Prompter::Get().Show(this, text, Prompter::Icon::Critical, Prompter::DefaultTitle());
        m_aceptar->setEnabled(false);
        m_cancelar->setEnabled(true);
    }
}

void FLeer::release()
{
    // Leaving by any way clears the cancel request, so later commands are not refused.
    m_state.Engine.SetCancel(0);
}

// The button is disabled during a run; this test also covers a call that does not come from a
// click.
void FLeer::mnuCancelar_Click()
{
    if (m_running) return;
    release();
    accept();
}

void FLeer::closeEvent(QCloseEvent* event)
{
    if (m_running) {
        // The pipeline still uses the reader: the close box cancels, the window stays.
        m_state.Engine.SetCancel(1);
        m_aceptar->setText(QStringLiteral("&Aceptar"));
        event->ignore();
        return;
    }
    // QDialog's own handler calls reject on a visible dialog, so release can run twice. That does
    // no harm, as it only sets the flag to 0.
    release();
    QDialog::closeEvent(event);
}

// Escape arrives here without a close event, so the running test is needed here as well as in
// closeEvent.
void FLeer::reject()
{
    if (m_running) {
        m_state.Engine.SetCancel(1);
        m_aceptar->setText(QStringLiteral("&Aceptar"));
        return;
    }
    release();
    QDialog::reject();
}
