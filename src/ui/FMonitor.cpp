/*
 * Shows the state that capture services have recorded, one row per collector, and rereads it on a
 * timer. Refresh takes the records from the database or from the folder's file and either shows an
 * error in the summary or hands them to fill. That method rebuilds the summary and all rows, then
 * puts back the sort order, the chosen row and the scroll position. Descriptions of this folder's
 * own collectors come from a private copy of the registry, reloaded when its file stamp changes.
 * Columns are sized just once, at the first fill that yields rows, so widths the operator sets
 * later survive the refreshes.
 */
#include "ui/FMonitor.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/ClockOffset.h"
#include "db/DatabaseError.h"
#include "session/ProcessState.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QSysInfo>
#include <QScreen>
#include <QScrollBar>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// An invalid moment gives an empty cell instead of a made-up date; 5 March 2024, 14:07 gives
// "05/03/24 14:07".
QString when(const QDateTime& t)
{
    return t.isValid() ? t.toString(QStringLiteral("dd/MM/yy HH:mm")) : QString();
}

// An item that shows `text` and sorts by `key` (numbers as numbers, moments in order).
QTableWidgetItem* item(const QString& text, const QVariant& key = {})
{
    // The stock item would compare the shown text, which puts "10" before "9". This one compares
    // the keys kept in UserRole.
    class Item : public QTableWidgetItem
    {
    public:
        using QTableWidgetItem::QTableWidgetItem;
        bool operator<(const QTableWidgetItem& other) const override
        {
            const QVariant a = data(Qt::UserRole), b = other.data(Qt::UserRole);
            // Both items need a key; otherwise the text decides. Keys that cannot be ordered
            // against each other count as not less.
            if (a.isValid() && b.isValid()) return QVariant::compare(a, b) == QPartialOrdering::Less;
            return QTableWidgetItem::operator<(other);
        }
    };
    auto* i = new Item(text);
    i->setData(Qt::UserRole, key);
    i->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return i;
}

} // namespace

FMonitor::FMonitor(ProcessState& state, QWidget* parent) : QWidget(parent, Qt::Window), m_state(state)
{
    setObjectName(QStringLiteral("FMonitor"));
    setWindowTitle(QStringLiteral("Monitor del servicio de captura"));
    // Closing destroys the window together with its child timer, so the polling stops and the next
    // Open builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("lblServicio"));
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("Lst"));
    // Long headings on two lines: every column and the reason fit a 1024-pixel screen.
    m_table->setHorizontalHeaderLabels({QStringLiteral("Servicio"), QStringLiteral("Pos."),
                                        QStringLiteral("Id."), QStringLiteral("Descripción"),
                                        QStringLiteral("Estado"), QStringLiteral("Último\ncontacto"),
                                        QStringLiteral("Última\ndescarga"), QStringLiteral("Grabadas\nhoy"),
                                        QStringLiteral("En el\nadquisidor"), QStringLiteral("Desvío"),
                                        QStringLiteral("Fallos"), QStringLiteral("Motivo")});
    m_table->horizontalHeaderItem(Posicion)->setToolTip(QStringLiteral("Posición en la lista de adquisidores"));
    m_table->horizontalHeaderItem(Identificacion)->setToolTip(QStringLiteral("Identificación del adquisidor"));
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSortingEnabled(true);
    // The starting order; a click on a heading replaces it, and fill keeps whichever order is in
    // force.
    m_table->sortByColumn(Posicion, Qt::AscendingOrder);
    layout->addWidget(m_table);
    auto* close = new QPushButton(QStringLiteral("&Cerrar"), this);
    close->setObjectName(QStringLiteral("cmdCerrar"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignRight);
    resize(760, 360);

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A lost server is not called again from a timer (connecting may take its whole
        // time-out, the window frozen meanwhile): the operator's next command connects.
        if (m_state.UsesServer() && m_state.Db.ConnectionLost()) {
            m_summary->setText(QStringLiteral("Sin conexión con el servidor de la base de datos: el estado se "
                                              "leerá otra vez cuando el programa vuelva a conectarse."));
            return;
        }
        Refresh();
    });
    m_timer->start(kRefreshMs);
    // Fills the window at once instead of leaving it blank until the first tick. Being a direct
    // call, it does not pass the timer's lost-connection check.
    Refresh();
}

// Measures the contents, caps each column, then shares out the screen width. With 1008 pixels of
// room, 40 of chrome, a reason of 200 and 900 for the other columns, the excess is 132. A
// description of 220 shrinks to 88, the others to 768, and the window comes out at exactly 1008. A
// description of 150 stops at 80 instead: the others take 830, the reason keeps its minimum of
// 140, and the 1010 wanted is cut to 1008, leaving the table to scroll sideways.
void FMonitor::fitColumns()
{
    // A description or a reason may be long: it is cut in its column, whole in its tooltip.
    constexpr int kWidest = 220;
    constexpr int kReasonAtLeast = 140;   // the reason stays readable on a small screen
    constexpr int kDescriptionAtLeast = 80;
    QHeaderView* header = m_table->horizontalHeader();
    m_table->resizeColumnsToContents();
    int others = 0; // every column but the reason
    for (int c = 0; c < ColumnCount; ++c) {
        if (header->sectionSize(c) > kWidest) header->resizeSection(c, kWidest);
        if (!m_table->isColumnHidden(c) && c != Motivo) others += header->sectionSize(c);
    }
    const QMargins margins = layout()->contentsMargins();
    // All the width that is not columns. The vertical scroll bar is counted even when hidden, so
    // its appearance later does not cover the last column.
    const int chrome = margins.left() + margins.right() + 2 * m_table->frameWidth() +
                       m_table->verticalScrollBar()->sizeHint().width() + 4;
    const QScreen* screen = this->screen();
    // Without a screen the room is set so large that the excess cannot be positive, since the
    // reason is capped at kWidest; nothing is narrowed then.
    const int room = screen ? screen->availableGeometry().width() - 16 : others + chrome + kWidest;
    // Too wide for the screen: the description gives way first, so the reason stays in sight.
    const int reason = qMax(kReasonAtLeast, qMin(header->sectionSize(Motivo), kWidest));
    const int excess = others + reason + chrome - room;
    if (excess > 0) {
        const int description = header->sectionSize(Descripcion);
        const int narrower = qMax(kDescriptionAtLeast, description - excess);
        header->resizeSection(Descripcion, narrower);
        others -= description - narrower;
    }
    // The reason takes what is left, within reason: cut, whole in its tooltip.
    header->resizeSection(Motivo, qMax(kReasonAtLeast, qMin(reason, room - chrome - others)));
    const int wanted = others + header->sectionSize(Motivo) + chrome;
    // At least 480 wide, unless the screen has less room than that; the height is left as it was.
    resize(qMax(qMin(wanted, room), qMin(480, room)), height());
}

void FMonitor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Placed by the window system beside its parent, it may reach past the screen's edge.
    const QScreen* screen = this->screen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    QRect frame = frameGeometry();
    if (frame.width() > room.width() || frame.height() > room.height()) {
        // resize sets the size without the window frame, so the frame's share is taken off first.
        // With 1024 pixels of room and 16 of frame, the contents get at most 1008.
        resize(qMin(width(), room.width() - (frame.width() - width())),
               qMin(height(), room.height() - (frame.height() - height())));
        frame = frameGeometry();
    }
    if (!room.contains(frame)) {
        // QRect::right() is the last pixel inside, hence the + 1: in a room from 0 to 1023, a
        // frame 800 wide may start at 224 at most. Shrinking has to come first, because a frame
        // wider than the room would put the upper bound below the lower one.
        frame.moveLeft(qBound(room.left(), frame.left(), room.right() - frame.width() + 1));
        frame.moveTop(qBound(room.top(), frame.top(), room.bottom() - frame.height() + 1));
        move(frame.topLeft());
    }
}

FMonitor* FMonitor::Open(ProcessState& state, QWidget* parent)
{
    // Finds the window by the object name its constructor sets, among direct children only. With
    // no parent there is nowhere to look, so each call makes another window.
    auto* w = parent ? parent->findChild<FMonitor*>(QStringLiteral("FMonitor"), Qt::FindDirectChildrenOnly)
                     : nullptr;
    if (!w) w = new FMonitor(state, parent);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

QString FMonitor::rowKey(int row) const
{
    // Row numbers change with sorting and refilling, so a row is known by service and position,
    // such as "PC1:C:\datos|3". The position alone would be ambiguous with several services. A row
    // without items gives an empty key, which fill takes as nothing chosen.
    const QTableWidgetItem* service = m_table->item(row, Servicio);
    const QTableWidgetItem* position = m_table->item(row, Posicion);
    return service && position ? service->text() + QLatin1Char('|') + position->text() : QString();
}

QString FMonitor::ownService() const
{
    // Compared for equality with the recorded service name in fill, so host, colon and native
    // separators must match what the service writes. A mismatch only means that the recorded
    // descriptions are shown.
    return QSysInfo::machineHostName() + QLatin1Char(':') + QDir::toNativeSeparators(m_state.StartFolder());
}

void FMonitor::loadRegistry()
{
    // The folder's quedev.dat, read again only when it changed; the main window's working
    // copy of the registry is left alone.
    const QString path = m_state.FilePath(QStringLiteral("quedev.dat"));
    // The stamp is taken before reading: if the file changes during the load, the next refresh
    // sees a different stamp and loads again.
    const FileStamp stamp = FileStamp::Of(path);
    // m_registryRead forces the first load, even when the stamp happens to equal the initial one.
    if (m_registryRead && stamp == m_registryStamp) return;
    m_registryRead = true;
    m_registryStamp = stamp;
    m_registryThere = QFileInfo::exists(path);
    m_registry.Iniciar(path);
    m_registry.CargarRelojes();
}

QColor FMonitor::StateColor(const QString& state)
{
    if (state == CaptureHealth::kOk) return QColor(0xc8, 0xf0, 0xc8);
    if (state == CaptureHealth::kSinRespuesta) return QColor(0xff, 0xe0, 0x99);
    if (state == CaptureHealth::kAlarma) return QColor(0xff, 0xb0, 0xb0);
    // The neutral colour for any state not matched above. For stale rows fill passes a null
    // string, so an outdated state does not keep its colour.
    return QColor(0xe0, 0xe0, 0xe0);
}

void FMonitor::Refresh()
{
    QList<CaptureHealth> services;
    QString error;
    if (m_state.UsesServer()) {
        try {
            services = CaptureHealth::ReadTable(m_state.Db);
        } catch (const DatabaseError& e) {
            // Caught here so that a failed read ends as text in the summary and the next tick can
            // try again.
            error = e.Message();
        }
        if (error.isEmpty() && services.isEmpty())
            error = QStringLiteral("Ningún servicio de captura escribió su estado en el servidor.");
    } else if (const auto h = CaptureHealth::ReadFile(m_state.FilePath(CaptureHealth::FileName()), &error)) {
        services << *h;
    }
    if (!error.isEmpty()) {
        // Old rows would pass for current ones, so the table is emptied, and the red of an earlier
        // stale summary is taken off. The next successful read fills everything again.
        m_summary->setText(error);
        m_summary->setStyleSheet(QString());
        m_table->setRowCount(0);
        return;
    }
    fill(services);
}

void FMonitor::fill(const QList<CaptureHealth>& services)
{
    // Read once, so the summary and the rows judge staleness against the same moment.
    const QDateTime now = Clock::Now();
    QStringList lines;
    bool anyStale = false;
    for (const CaptureHealth& h : services) {
        const bool stale = h.Stale(now);
        anyStale = anyStale || stale;
        lines << (stale ? QStringLiteral("%1: sin ciclos desde %2; el servicio parece detenido.")
                              .arg(h.Servicio, when(h.UltimoCiclo))
                        : QStringLiteral("%1: en marcha desde %2, último ciclo %3, cada %4 s.")
                              .arg(h.Servicio, when(h.Iniciado), when(h.UltimoCiclo))
                              .arg(h.Intervalo));
        // A negative EnCola leaves the queue sentence out, and a negative Apartadas counts as 0:
        // values 1 and -1 read "1 pendiente, 0 apartadas".
        if (h.EnCola >= 0) {
            const qint64 parked = qMax<qint64>(h.Apartadas, 0);
            lines.last() += QStringLiteral(" Cola de envíos: %1 %2, %3 %4.")
                                .arg(h.EnCola)
                                .arg(h.EnCola == 1 ? QStringLiteral("pendiente") : QStringLiteral("pendientes"))
                                .arg(parked)
                                .arg(parked == 1 ? QStringLiteral("apartada") : QStringLiteral("apartadas"));
        }
    }
    m_summary->setText(lines.join(QLatin1Char('\n')));
    // A single stale service turns the whole summary red.
    m_summary->setStyleSheet(anyStale ? QStringLiteral("color: #b00000;") : QString());

    // The row the operator chose stays chosen, and the list where he scrolled it.
    QString chosen;
    if (const QTableWidgetItem* at = m_table->currentItem()) chosen = rowKey(at->row());
    const int scroll = m_table->verticalScrollBar()->value();
    loadRegistry();

    // Filled unsorted, then sorted again by the column and order the operator chose.
    m_table->setSortingEnabled(false);
    // Removing the rows also drops the current item, which is why the chosen key and the scroll
    // value were saved before this.
    m_table->setRowCount(0);
    for (const CaptureHealth& h : services) {
        const bool stale = h.Stale(now);
        // This folder's own service: its collectors as the registry names them today, not as
        // the service read them when it started.
        const bool ours = !m_state.UsesServer() || h.Servicio == ownService();
        for (const CollectorHealth& c : h.Adquisidores) {
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            const QString estado = stale ? c.Estado + QStringLiteral(" (sin datos recientes)") : c.Estado;
            m_table->setItem(row, Servicio, item(h.Servicio));
            m_table->setItem(row, Posicion, item(QString::number(c.Posicion), c.Posicion));
            m_table->setItem(row, Identificacion, item(c.Identificacion));
            QString description = c.Descripcion;
            // The range test must stay ahead of Deleted and Slot, which take the position as an
            // index. A slot marked deleted, or a missing registry file, leaves the description the
            // service recorded.
            if (ours && m_registryThere && c.Posicion >= 1 && c.Posicion <= ClsListaRelojes::kSlots && m_registry.Deleted(c.Posicion) == 0)
                description = Ansi::ToUnicode(m_registry.Slot(c.Posicion).Descrip).trimmed();
            QTableWidgetItem* describe = item(description);
            describe->setToolTip(description);
            m_table->setItem(row, Descripcion, describe);
            QTableWidgetItem* state = item(estado);
            // The state text stays readable with its note, but a stale row gets the neutral
            // colour.
            state->setBackground(StateColor(stale ? QString() : c.Estado));
            m_table->setItem(row, Estado, state);
            // Short in the list, to the second in the tooltip.
            for (const auto& [column, moment] : {std::pair{int(UltimoContacto), c.UltimoContacto},
                                                 std::pair{int(UltimaDescarga), c.UltimaDescarga}}) {
                QTableWidgetItem* at = item(when(moment), moment);
                if (moment.isValid()) at->setToolTip(moment.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
                m_table->setItem(row, column, at);
            }
            m_table->setItem(row, GrabadasHoy, item(QString::number(c.GrabadasHoy), c.GrabadasHoy));
            // A negative count means an empty cell, yet it remains the sort key, so those rows
            // come before a count of 0.
            m_table->setItem(
                row, EnAdquisidor,
                item(c.EnAdquisidor < 0 ? QString() : QString::number(c.EnAdquisidor), c.EnAdquisidor));
            // Without a measured offset the cell is blank, and it sorts together with an offset of
            // 0.
            m_table->setItem(row, Desvio,
                             item(c.Desvio ? ClockOffset::Text(c.Desvio) : QString(),
                                  c.Desvio ? QVariant(*c.Desvio) : QVariant(qint64(0))));
            m_table->setItem(row, Fallos, item(QString::number(c.Fallos), c.Fallos));
            QTableWidgetItem* motivo = item(c.Motivo);
            motivo->setToolTip(c.Motivo);
            m_table->setItem(row, Motivo, motivo);
        }
    }
    // The service column only tells services apart.
    m_table->setColumnHidden(Servicio, services.size() < 2);
    m_table->setSortingEnabled(true);
    // Searched after sorting is back on, since that moves the rows. If the collector is gone, no
    // row is chosen.
    for (int r = 0; !chosen.isEmpty() && r < m_table->rowCount(); ++r) {
        if (rowKey(r) != chosen) continue;
        // Falls back to the position column when no column is current, because the first column
        // may be hidden.
        m_table->setCurrentCell(r, m_table->currentColumn() < 0 ? Posicion : m_table->currentColumn());
        break;
    }
    // Comes after the selection, which may itself scroll the table to show the current cell.
    m_table->verticalScrollBar()->setValue(scroll);
    // Waits for real rows: sizing an empty table would fit the headings only and use up the one
    // chance.
    if (!m_fitted && m_table->rowCount() > 0) {
        m_fitted = true;
        fitColumns();
    }
}
