/*
 * Downloads the readings of all collectors in use in one run, with a row for each that shows its
 * progress and outcome. The rows are keyed by collector position, and the signals of the fleet
 * object carry that position to find the row to update. The download button checks the erase
 * permission, takes the download lock, builds the jobs and stays inside the fleet's run until it
 * returns. The results are then written to the rows, summed up in one line and passed to the owner
 * window if there is one. While the run lasts, each way of leaving the window only asks for a
 * cancel.
 */
#include "ui/FLeerTodos.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "session/Commands.h"
#include "session/CollectorSession.h"
#include "session/ProcessState.h"
#include "readings/DownloadLock.h"
#include "ui/DialogParts.h"
#include "ui/FormP.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>

namespace {

QString ui(const QByteArray& bytes)
{
    return Ansi::ToUnicode(bytes).trimmed();
}

// "1 adquisidor", "3 adquisidores": a count with its noun in singular or plural.
QString counted(int n, const char* one, const char* many)
{
    // Only exactly 1 takes the singular, so 0 gives "0 adquisidores".
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(n == 1 ? one : many);
}

} // namespace

// fillRows needs the list made by buildControls, and the test for an empty window needs the rows.
// The fleet is created once and reused by the handlers below, which run only while
// mnuDescargar_Click is inside Run.
FLeerTodos::FLeerTodos(ProcessState& state, FormP* owner)
    : QDialog(owner), m_state(state), m_owner(owner),
      m_fleet(std::make_unique<FleetDownload>(state.Db, state.Cfg, state.StartFolder()))
{
    setObjectName(QStringLiteral("FLeerTodos"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Descargar todos"));
    buildControls();
    fillRows();

    m_repetidos->setChecked(m_state.Cfg.EliminarDuplicados == 1);
    // Erasing afterwards is the erase command: only for users who may run it, and never by default.
    m_borrar->setChecked(false);
    const bool mayErase = Commands::Allowed(Command::BorrarLecturas, m_state.Users.GetLevel());
    m_borrar->setEnabled(mayErase);
    if (!mayErase) m_borrar->setToolTip(QStringLiteral("Su nivel de usuario no permite borrar lecturas"));
    if (m_rows.isEmpty()) {
        m_msg->setText(QStringLiteral("No hay adquisidores en uso"));
        m_descargar->setEnabled(false);
    }

    FleetDownload* fleet = m_fleet.get();
    // A position without a row is ignored, here and in the other handlers, so that a signal cannot
    // create or dereference a missing entry.
    connect(fleet, &FleetDownload::Empezado, this, [this](int posicion) {
        auto it = m_rows.find(posicion);
        if (it == m_rows.end()) return;
        setResult(*it, QStringLiteral("Descargando…"));
        // Busy until the collector tells how many readings it holds.
        it->Bar->setRange(0, 0);
    });
    // The first call with figures also ends the busy indicator, because showBar sets a range whose
    // maximum is at least 1.
    connect(fleet, &FleetDownload::Progreso, this, [this](int posicion, int leidas, int erroneas, int total) {
        auto it = m_rows.find(posicion);
        if (it == m_rows.end()) return;
        it->Item->setText(ColErroneas, QString::number(erroneas));
        showBar(*it, QStringLiteral("Leídas %1 de %2"), leidas, total);
    });
    // The outcome text changes once, at the first value; later calls only raise the count. For 300
    // readings, 0 and 300 are painted at once and those between under the time limit.
    connect(fleet, &FleetDownload::Grabando, this, [this](int posicion, int grabadas, int total) {
        auto it = m_rows.find(posicion);
        if (it == m_rows.end()) return;
        it->Item->setText(ColGrabadas, QString::number(grabadas));
        if (grabadas == 0) setResult(*it, QStringLiteral("Grabando…"));
        // A save does not yield to the event loop: the row is painted here, at most every
        // 20 ms, and always its first and last value.
        paintRows(grabadas == 0 || grabadas >= total);
    });
    connect(fleet, &FleetDownload::Borrando, this, [this](int posicion) {
        if (auto it = m_rows.find(posicion); it != m_rows.end()) setResult(*it, QStringLiteral("Borrando…"));
    });
    connect(fleet, &FleetDownload::Terminado, this, &FLeerTodos::finished);
    // The erase writes its audit line first; without it the collector is left as it is.
    fleet->SetBeforeErase([this](const FleetJob&) { return eraseAudit(); });
}

// Defaulted here and not in the class, at a point where the type held by m_fleet is complete.
FLeerTodos::~FLeerTodos() = default;

void FLeerTodos::buildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QStringLiteral("Descargar todos"), true));

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("Lst"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setUniformRowHeights(true);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setHeaderLabels({QStringLiteral("Posición"), QStringLiteral("Identificación"),
                             QStringLiteral("Descripción"), QStringLiteral("Progreso"),
                             QStringLiteral("Grabadas"), QStringLiteral("Erróneas"),
                             QStringLiteral("Resultado")});
    // Numbers take their caption's width; the description and the bar a fixed room; the
    // outcome the rest, its whole text in the tool tip.
    const QFontMetrics fm = m_list->header()->fontMetrics();
    // The padding is two letter widths plus 12 pixels, added to each measured text so that it does
    // not touch the column edges.
    const int pad = 2 * fm.horizontalAdvance(QLatin1Char('x')) + 12;
    int total = 0;
    // Sets a width and adds it to the total, from which the minimum size of the list is worked out
    // below.
    const auto setWidth = [&](int column, int width) {
        m_list->setColumnWidth(column, width);
        total += width;
    };
    for (const int c : {int(ColPosicion), int(ColIdentificacion), int(ColGrabadas), int(ColErroneas)})
        setWidth(c, fm.horizontalAdvance(m_list->headerItem()->text(c)) + pad);
    setWidth(ColDescripcion, 24 * fm.averageCharWidth() + pad);
    // The sample text reserves room for counts of five digits.
    setWidth(ColProgreso, fm.horizontalAdvance(QStringLiteral("Leídas 00000 de 00000")) + pad);
    // The last column stretches, so its width is not set but only counted in the minimum size.
    // That leaves room for an outcome of about this length without scrolling sideways; longer ones
    // are elided.
    const int resultWidth =
        fm.horizontalAdvance(QStringLiteral("Descargado, no borrado: entraron lecturas")) + pad;
    m_list->header()->setStretchLastSection(true);
    m_list->setMinimumSize(total + resultWidth + 2 * m_list->frameWidth() + 4, 240);
    layout->addWidget(m_list, 1);

    m_repetidos = new QCheckBox(QStringLiteral("Eliminar Lecturas Múltiples"), this);
    m_repetidos->setObjectName(QStringLiteral("ChkRepetidos"));
    layout->addWidget(m_repetidos);
    m_borrar = new QCheckBox(QStringLiteral("Borrar el adquisidor al terminar"), this);
    m_borrar->setObjectName(QStringLiteral("ChkBorrarAlTerminar"));
    layout->addWidget(m_borrar);

    m_msg = new QLabel(this);
    m_msg->setObjectName(QStringLiteral("lblMsg"));
    QFont bold = m_msg->font();
    bold.setBold(true);
    m_msg->setFont(bold);
    m_msg->setWordWrap(true);
    layout->addWidget(m_msg);

    QList<QPushButton*> buttons;
    layout->addLayout(DialogParts::ButtonRow(
        this, {{"mnuDescargar", QStringLiteral("&Descargar")}, {"mnuCancelar", QStringLiteral("&Cancelar")}},
        &buttons));
    // The indexes follow the order of the button list above, so changing that order means changing
    // these too.
    m_descargar = buttons[0];
    m_cancelar = buttons[1];
    connect(m_descargar, &QPushButton::clicked, this, &FLeerTodos::mnuDescargar_Click);
    connect(m_cancelar, &QPushButton::clicked, this, &FLeerTodos::mnuCancelar_Click);
}

// The jobs built here only supply the captions. jobs() builds fresh ones when the download starts,
// so the file proposals made at this moment are not used.
void FLeerTodos::fillRows()
{
    // The registry's own entry is not touched: the selected collector stays selected.
    const QDateTime now = Clock::Now();
    for (const int p : FleetJob::InUse(m_state.Registry)) {
        const FleetJob job = FleetJob::FromRegistry(m_state.Registry, p, now, m_state.StartFolder());
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(ColPosicion, QString::number(p));
        item->setText(ColIdentificacion, ui(job.Identificacion));
        item->setText(ColDescripcion, ui(job.Descripcion));
        item->setToolTip(ColDescripcion, ui(job.Descripcion));
        for (const int c : {int(ColPosicion), int(ColIdentificacion)})
            item->setTextAlignment(c, Qt::AlignCenter);
        for (const int c : {int(ColGrabadas), int(ColErroneas)})
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        Row row;
        row.Item = item;
        // The bar has no parent yet; setItemWidget hands it to the list, which then owns it. Row
        // keeps plain pointers to the item and the bar, so rows must not be removed from the list
        // while m_rows still holds them.
        row.Bar = new QProgressBar;
        row.Bar->setObjectName(QStringLiteral("Progreso%1").arg(p));
        row.Bar->setRange(0, 1);
        row.Bar->setValue(0);
        row.Bar->setTextVisible(true);
        row.Bar->setFormat(QString());
        row.Bar->setAlignment(Qt::AlignCenter);
        m_list->setItemWidget(item, ColProgreso, row.Bar);
        m_rows.insert(p, row);
    }
}

// Without a tool tip of its own the text itself is used, because the column may cut it short.
void FLeerTodos::setResult(Row& row, const QString& text, const QString& toolTip)
{
    row.Item->setText(ColResultado, text);
    row.Item->setToolTip(ColResultado, toolTip.isEmpty() ? text : toolTip);
}

// The bar is clamped but its text is not: 210 of 200 shows a full bar that reads 210. A total of 0
// becomes a maximum of 1, which avoids the busy indicator.
void FLeerTodos::showBar(Row& row, const QString& format, int value, int total)
{
    const int maximum = qMax(total, 1);
    row.Bar->setRange(0, maximum);
    row.Bar->setValue(qBound(0, value, maximum));
    row.Bar->setFormat(format.arg(value).arg(total));
}

void FLeerTodos::paintRows(bool now)
{
    // Skipped calls leave the clock running, so the 20 ms count from the last real painting.
    if (!now && m_painted.isValid() && m_painted.elapsed() < 20) return;
    m_list->viewport()->repaint();
    m_painted.start();
}

// Turns a result into the text of the last column. A failure takes its reason from Motivo, then
// from Mensaje, then from a fixed sentence, so the text never ends at "Error: ". The erase is
// mentioned only when it was asked for and the download itself went well.
QString FLeerTodos::Outcome(const FleetResult& result, bool eraseAsked)
{
    const QString resultado = result.Resultado();
    if (resultado == QLatin1String("sin lecturas")) return QStringLiteral("Sin lecturas");
    if (resultado != QLatin1String("ok")) {
        QString why = result.Motivo;
        if (why.isEmpty()) why = result.Mensaje;
        if (why.isEmpty()) why = QStringLiteral("el adquisidor no respondió");
        return QStringLiteral("Error: ") + why;
    }
    if (!eraseAsked) return QStringLiteral("Descargado");
    if (result.Borrado) return QStringLiteral("Descargado y borrado");
    return QStringLiteral("Descargado, no borrado: ") + result.Motivo;
}

// Puts each result in exactly one of three groups and leaves out the empty groups. One collector
// with 120 readings stored and erased, one without readings and one failed give "3 adquisidores: 1
// descargado, 1 sin lecturas, 1 con error; 1 borrado. 120 lecturas grabadas."
QString FLeerTodos::Summary(const QList<FleetResult>& results, bool eraseAsked, bool cancelled)
{
    int ok = 0, empty = 0, failed = 0, erased = 0, stored = 0;
    for (const FleetResult& r : results) {
        const QString resultado = r.Resultado();
        if (resultado == QLatin1String("ok")) {
            ++ok;
            // Only successful collectors add to the sum, which matches the 0 that finished writes
            // in the row of any other.
            stored += r.Grabadas;
        } else if (resultado == QLatin1String("sin lecturas")) {
            ++empty;
        } else {
            ++failed;
        }
        if (r.Borrado) ++erased;
    }
    QStringList parts;
    if (ok > 0) parts << counted(ok, "descargado", "descargados");
    if (empty > 0) parts << QString::number(empty) + QStringLiteral(" sin lecturas");
    if (failed > 0) parts << QString::number(failed) + QStringLiteral(" con error");
    QString text = counted(int(results.size()), "adquisidor", "adquisidores") + QStringLiteral(": ") +
                   parts.join(QStringLiteral(", "));
    if (eraseAsked) text += QStringLiteral("; ") + counted(erased, "borrado", "borrados");
    text += QStringLiteral(". ") + counted(stored, "lectura grabada", "lecturas grabadas") + QLatin1Char('.');
    if (cancelled) text = QStringLiteral("Descarga cancelada. ") + text;
    return text;
}

// Runs once from the fleet's signal and again from mnuDescargar_Click with the returned results.
// It sets values and adds nothing up, so the repetition is harmless and must stay so.
void FLeerTodos::finished(const FleetResult& result)
{
    auto it = m_rows.find(result.Posicion);
    if (it == m_rows.end()) return;
    const bool ok = result.Resultado() == QLatin1String("ok");
    it->Item->setText(ColGrabadas, QString::number(ok ? result.Grabadas : 0));
    it->Item->setText(ColErroneas, QString::number(result.Erroneas));
    if (result.Talked) showBar(*it, QStringLiteral("Leídas %1 de %2"), result.Leidas, result.Anunciadas);
    // m_eraseAsked holds the choice made when the run started, since this also runs from a signal,
    // where the local variable of mnuDescargar_Click is out of reach.
    const QString text = Outcome(result, m_eraseAsked);
    QString tip = text;
    // Outcome may already have used Mensaje as the reason; the test keeps the tool tip from saying
    // it twice.
    if (!result.Mensaje.isEmpty() && !text.contains(result.Mensaje))
        tip += QLatin1Char('\n') + result.Mensaje;
    if (!result.Aviso.isEmpty()) tip += QLatin1Char('\n') + result.Aviso;
    setResult(*it, text, tip);
    paintRows(true);
}

// A temporary session is enough, as only its audit call is needed. The text it returns goes
// straight back to the fleet as the answer to the erase callback.
QString FLeerTodos::eraseAudit()
{
    return CollectorSession(m_state).AuditFirst(Commands::Caption(Command::BorrarLecturas));
}

QList<FleetJob> FLeerTodos::jobs()
{
    // Each collector's file is proposed now, as the single download proposes it when it starts.
    const QDateTime now = Clock::Now();
    // One session serves the audit lines of all jobs, while the shared time gives their file
    // proposals the same moment.
    CollectorSession session(m_state);
    QList<FleetJob> out;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        FleetJob job = FleetJob::FromRegistry(m_state.Registry, it.key(), now, m_state.StartFolder());
        // Each collector is a download of its own in the audit trail. A collector whose line
        // cannot be written is not read: the readings go to the same database.
        const QString refusal = session.AuditFirst(Commands::Caption(Command::DescargaDeDatos));
        // A refusal that came with the job is kept, and the audit one only fills an empty place.
        // Refused jobs stay in the list that is handed to the fleet.
        if (job.Refusal.isEmpty()) job.Refusal = refusal;
        out << job;
    }
    return out;
}

// Starts the single run of this window. The checks that can refuse come before any state changes,
// so after a refusal the operator can correct the choice and press the button again.
void FLeerTodos::mnuDescargar_Click()
{
    if (m_running || m_rows.isEmpty()) return;
    const bool erase = m_borrar->isChecked();
    // The level is looked up again at the click, since the constructor only used the one that held
    // when the window opened.
    if (erase && !Commands::Allowed(Command::BorrarLecturas, m_state.Users.GetLevel())) {
        Prompter::Get().Show(
            this,
            QStringLiteral("Su nivel de usuario no permite borrar lecturas: desmarque «Borrar el "
                           "adquisidor al terminar» para descargar sin borrar."),
            Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    QString busy;
    // The variable lives until this method returns, so it spans the run and the reporting of its
    // results.
    const auto lock = DownloadLock::Take(m_state.StartFolder(), &busy);
    if (!lock) {
        Prompter::Get().Show(this, busy, Prompter::Icon::Critical,
                             Prompter::DefaultTitle());
        return;
    }

    FleetOptions options;
    options.EliminarDuplicados = m_repetidos->isChecked() ? 1 : 0;
    options.BorrarDespues = erase;
    options.Timeout = m_state.Cfg.TimeOut;
    options.ConnectTimeout = m_state.Cfg.TimeOutModem;
    // Called from the download's threads: a copy of the settings, only read there.
    options.PortResolver = [cfg = m_state.Cfg](int n) { return cfg.SerialDevice(n); };

    // Both flags must be set before Run: finished reads the first while signals arrive, and the
    // second makes the cancel button, the close box and Escape cancel instead of closing.
    m_eraseAsked = erase;
    m_running = true;
    m_descargar->setEnabled(false);
    m_repetidos->setEnabled(false);
    m_borrar->setEnabled(false);
    m_msg->clear();
    for (Row& row : m_rows) {
        setResult(row, QStringLiteral("En espera"));
        row.Item->setText(ColGrabadas, QString());
        row.Item->setText(ColErroneas, QString());
    }
    {
        // This is the owner's busy mark, a different variable from the message text of the same
        // name outside the block.
        std::optional<FormP::BusyScope> busy;
        if (m_owner) busy.emplace(*m_owner);
        // The main window is busy, but this dialog's cancel button must stay usable.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        const QList<FleetJob> list = jobs();
        m_results = m_fleet->Run(list, options);
        QApplication::restoreOverrideCursor();
    }
    m_running = false;
    // Only here is the owner told of erased readings, once per collector, because finished itself
    // runs twice.
    for (const FleetResult& r : std::as_const(m_results)) {
        finished(r);
        if (r.Borrado && m_owner) m_owner->ReadingsErased(r.Posicion);
    }
    const QString summary = Summary(m_results, erase, m_fleet->Cancelled());
    // This also replaces the "Cancelando…" that cancel may have left on the line.
    m_msg->setText(summary);
    if (m_owner) m_owner->ShowMessage(summary);
    // One run a window, as a single download; the button now leaves.
    m_cancelar->setText(QStringLiteral("&Salir"));
    // cancel disables this button, so it has to be enabled again or a cancelled run would leave it
    // dead. The download button stays disabled.
    m_cancelar->setEnabled(true);
}

// Only asks the fleet to stop and returns at once. The end of the run is handled where Run
// returns, in mnuDescargar_Click, which restores the button and replaces the message.
void FLeerTodos::cancel()
{
    m_fleet->Cancel();
    m_cancelar->setEnabled(false);
    m_msg->setText(QStringLiteral("Cancelando…"));
}

void FLeerTodos::mnuCancelar_Click()
{
    if (m_running) {
        cancel();
        return;
    }
    accept();
}

void FLeerTodos::closeEvent(QCloseEvent* event)
{
    if (m_running) {
        // The collectors are still being read: the close box cancels them, the window stays
        // until every one has stopped.
        cancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape comes here directly, without a close event, so it needs its own test for a running
// download.
void FLeerTodos::reject()
{
    if (m_running) {
        cancel();
        return;
    }
    QDialog::reject();
}
