#include "ui/FMonitor.h"

#include "app/Clock.h"
#include "app/ClockOffset.h"
#include "db/DatabaseError.h"
#include "session/ProcessState.h"

#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString when(const QDateTime& t)
{
    return t.isValid() ? t.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QString();
}

// An item that shows `text` and sorts by `key` (numbers as numbers, moments in order).
QTableWidgetItem* item(const QString& text, const QVariant& key = {})
{
    class Item : public QTableWidgetItem
    {
    public:
        using QTableWidgetItem::QTableWidgetItem;
        bool operator<(const QTableWidgetItem& other) const override
        {
            const QVariant a = data(Qt::UserRole), b = other.data(Qt::UserRole);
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
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("lblServicio"));
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("Lst"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Servicio"), QStringLiteral("Posición"),
                                        QStringLiteral("Identificación"), QStringLiteral("Descripción"),
                                        QStringLiteral("Estado"), QStringLiteral("Último contacto"),
                                        QStringLiteral("Última descarga"), QStringLiteral("Grabadas hoy"),
                                        QStringLiteral("En el adquisidor"), QStringLiteral("Desvío"),
                                        QStringLiteral("Fallos"), QStringLiteral("Motivo")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(Posicion, Qt::AscendingOrder);
    layout->addWidget(m_table);
    auto* close = new QPushButton(QStringLiteral("&Cerrar"), this);
    close->setObjectName(QStringLiteral("cmdCerrar"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignRight);
    resize(760, 360);

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &FMonitor::Refresh);
    m_timer->start(kRefreshMs);
    Refresh();
}

void FMonitor::fitColumns()
{
    // A description or a reason may be long: it is cut in its column, whole in its tooltip.
    constexpr int kWidest = 220;
    QHeaderView* header = m_table->horizontalHeader();
    m_table->resizeColumnsToContents();
    int wanted = 0;
    for (int c = 0; c < ColumnCount; ++c) {
        if (header->sectionSize(c) > kWidest) header->resizeSection(c, kWidest);
        if (!m_table->isColumnHidden(c)) wanted += header->sectionSize(c);
    }
    const QMargins margins = layout()->contentsMargins();
    wanted += margins.left() + margins.right() + 2 * m_table->frameWidth() +
              m_table->verticalScrollBar()->sizeHint().width();
    const QScreen* screen = this->screen();
    const int room = screen ? screen->availableGeometry().width() - 16 : wanted;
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
        resize(qMin(width(), room.width() - (frame.width() - width())),
               qMin(height(), room.height() - (frame.height() - height())));
        frame = frameGeometry();
    }
    if (!room.contains(frame)) {
        frame.moveLeft(qBound(room.left(), frame.left(), room.right() - frame.width() + 1));
        frame.moveTop(qBound(room.top(), frame.top(), room.bottom() - frame.height() + 1));
        move(frame.topLeft());
    }
}

FMonitor* FMonitor::Open(ProcessState& state, QWidget* parent)
{
    auto* w = parent ? parent->findChild<FMonitor*>(QStringLiteral("FMonitor"), Qt::FindDirectChildrenOnly)
                     : nullptr;
    if (!w) w = new FMonitor(state, parent);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

QColor FMonitor::StateColor(const QString& state)
{
    if (state == CaptureHealth::kOk) return QColor(0xc8, 0xf0, 0xc8);
    if (state == CaptureHealth::kSinRespuesta) return QColor(0xff, 0xe0, 0x99);
    if (state == CaptureHealth::kAlarma) return QColor(0xff, 0xb0, 0xb0);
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
            error = e.Message();
        }
        if (error.isEmpty() && services.isEmpty())
            error = QStringLiteral("Ningún servicio de captura escribió su estado en el servidor.");
    } else if (const auto h = CaptureHealth::ReadFile(m_state.FilePath(CaptureHealth::FileName()), &error)) {
        services << *h;
    }
    if (!error.isEmpty()) {
        m_summary->setText(error);
        m_summary->setStyleSheet(QString());
        m_table->setRowCount(0);
        return;
    }
    fill(services);
}

void FMonitor::fill(const QList<CaptureHealth>& services)
{
    const QDateTime now = Clock::Now();
    QStringList lines;
    bool anyStale = false;
    for (const CaptureHealth& h : services) {
        const bool stale = h.Stale(now);
        anyStale = anyStale || stale;
        anyStale = anyStale || h.BaseNoDisponible.isValid();
        lines << h.StateLine(now);
        if (h.EnCola >= 0)
            lines.last() += QStringLiteral(" Cola de envíos: %1 pendientes, %2 apartadas.")
                                .arg(h.EnCola)
                                .arg(qMax<qint64>(h.Apartadas, 0));
    }
    const QStringList shared = CaptureHealth::SharedIds(services);
    anyStale = anyStale || !shared.isEmpty();
    lines << shared;
    m_summary->setText(lines.join(QLatin1Char('\n')));
    m_summary->setStyleSheet(anyStale ? QStringLiteral("color: #b00000;") : QString());

    // Filled unsorted, then sorted again by the column and order the operator chose.
    m_table->setSortingEnabled(false);
    m_table->setRowCount(0);
    for (const CaptureHealth& h : services) {
        const bool stale = h.Stale(now);
        for (const CollectorHealth& c : h.Adquisidores) {
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            const QString estado = stale ? c.Estado + QStringLiteral(" (sin datos recientes)") : c.Estado;
            m_table->setItem(row, Servicio, item(h.Servicio));
            m_table->setItem(row, Posicion, item(QString::number(c.Posicion), c.Posicion));
            m_table->setItem(row, Identificacion, item(c.Identificacion));
            m_table->setItem(row, Descripcion, item(c.Descripcion));
            QTableWidgetItem* state = item(estado);
            state->setBackground(StateColor(stale ? QString() : c.Estado));
            m_table->setItem(row, Estado, state);
            m_table->setItem(row, UltimoContacto, item(when(c.UltimoContacto), c.UltimoContacto));
            m_table->setItem(row, UltimaDescarga, item(when(c.UltimaDescarga), c.UltimaDescarga));
            m_table->setItem(row, GrabadasHoy, item(QString::number(c.GrabadasHoy), c.GrabadasHoy));
            m_table->setItem(
                row, EnAdquisidor,
                item(c.EnAdquisidor < 0 ? QString() : QString::number(c.EnAdquisidor), c.EnAdquisidor));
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
    if (!m_fitted && m_table->rowCount() > 0) {
        m_fitted = true;
        fitColumns();
    }
}
