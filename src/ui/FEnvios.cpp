#include "ui/FEnvios.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "app/FGrales.h"
#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"
#include "delivery/Delivery.h"
#include "delivery/Outbox.h"
#include "hours/DeliveryDirections.h"
#include "session/Commands.h"
#include "session/ProcessState.h"
#include "tags/ClsTarjetas.h"
#include "tags/TagBaseError.h"
#include "ui/BackgroundWork.h"
#include "ui/DialogParts.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// "yyyyMMddHHmm" as every list of the program writes a moment.
QString momentText(const QByteArray& moment)
{
    if (moment.size() < 12) return QString::fromLatin1(moment);
    return QString::fromLatin1(moment.mid(6, 2) + '/' + moment.mid(4, 2) + '/' + moment.left(4) + ' ' +
                               moment.mid(8, 2) + ':' + moment.mid(10, 2));
}

QString pluralOf(qint64 n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

} // namespace

FEnvios::FEnvios(ProcessState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setObjectName(QStringLiteral("FEnvios"));
    setWindowTitle(QStringLiteral("Envíos"));
    m_summary = new QTreeWidget(this);
    m_summary->setObjectName(QStringLiteral("LstResumen"));
    m_summary->setRootIsDecorated(false);
    m_summary->setHeaderLabels({QStringLiteral("Destino"), QStringLiteral("Pendientes"),
                                QStringLiteral("Entregadas hoy"), QStringLiteral("Apartadas")});
    m_summary->setMaximumHeight(120);
    m_parked = new QTreeWidget(this);
    m_parked->setObjectName(QStringLiteral("LstApartadas"));
    m_parked->setRootIsDecorated(false);
    m_parked->setHeaderLabels({QStringLiteral("Destino"), QStringLiteral("Momento"), QStringLiteral("Tag"),
                               QStringLiteral("Legajo"), QStringLiteral("Descripción"), QStringLiteral("Adquisidor"),
                               QStringLiteral("Motivo")});
    m_last = new QLabel(this);
    m_last->setObjectName(QStringLiteral("lblUltimo"));
    m_last->setWordWrap(true);
    m_last->setTextFormat(Qt::PlainText);
    m_work = new BackgroundWork(this);
    m_wait = new WaitLine(m_work, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(new QLabel(QStringLiteral("Lecturas apartadas:"), this));
    layout->addWidget(m_parked, 1);
    layout->addWidget(m_wait);
    layout->addWidget(m_last);
    layout->addLayout(DialogParts::ButtonRow(this,
                                             {{"cmdEnviar", QStringLiteral("&Enviar")},
                                              {"cmdReintentar", QStringLiteral("&Reintentar")},
                                              {"cmdRefrescar", QStringLiteral("Re&frescar")},
                                              {"cmdSalir", QStringLiteral("&Salir")}},
                                             &m_buttons));
    connect(m_buttons[0], &QPushButton::clicked, this, &FEnvios::Enviar);
    connect(m_buttons[1], &QPushButton::clicked, this, &FEnvios::Reintentar);
    connect(m_buttons[2], &QPushButton::clicked, this, &FEnvios::Refrescar);
    connect(m_buttons[3], &QPushButton::clicked, this, &QDialog::accept);
    connect(m_wait->CancelButton(), &QPushButton::clicked, this, &FEnvios::Cancelar);
    m_refresh = new QTimer(this);
    m_refresh->setObjectName(QStringLiteral("refresco"));
    connect(m_refresh, &QTimer::timeout, this, [this] {
        // A question or a form over the window waits; a lost server is left to the next command.
        if (QApplication::activeModalWidget() && QApplication::activeModalWidget() != this) return;
        if (m_state.Db.ConnectionLost()) return;
        Refrescar();
    });
    m_refresh->start(kRefreshMs);
    Refrescar();
    DialogParts::ShareColumns(m_parked, Motivo);
    // A moment is read whole ("31/12/2026 23:59"); a person's description gets a fair share;
    // the reason takes the rest, whole in its tooltip.
    const QFontMetrics fm = m_parked->fontMetrics();
    QHeaderView* header = m_parked->header();
    header->resizeSection(Momento, fm.horizontalAdvance(QStringLiteral("00/00/0000 00:000")) + 12);
    header->resizeSection(Descripcion, fm.horizontalAdvance(QStringLiteral("Apellido, Nombre Seg")));
    // As wide as the screen allows up to what the columns and a reason need.
    int wanted = 0;
    for (int c = 0; c < ParkedColumns; ++c)
        if (c != Motivo) wanted += header->sectionSize(c);
    wanted += fm.horizontalAdvance(QStringLiteral("el destino rechazó el lote (422: legajo)")) + 60;
    const QScreen* screen = this->screen();
    const int room = screen ? screen->availableGeometry().width() - 40 : wanted;
    resize(qMin(qMax(wanted, 780), room), 520);
}

FEnvios::~FEnvios() = default;

bool FEnvios::Sending() const { return m_work->Running(); }

void FEnvios::loadLegajos()
{
    if (Sending()) return;
    const QString path = m_state.FilePath(QStringLiteral("quento.tar"));
    const FileStamp stamp = FileStamp::Of(path);
    if (m_tagsRead && stamp == m_tagsStamp) return;
    m_tagsRead = true;
    m_tagsStamp = stamp;
    m_people.clear();
    ClsTarjetas tags;
    tags.Iniciar(path);
    try {
        tags.CargarTarjetas();
    } catch (const TagBaseError&) {
        return; // the tag base's own windows tell what is wrong with it
    }
    for (const TagEntry& e : ClsTarjetas::Table()) {
        if (e.Tarjeta == 0) break; // where every search stops
        const QByteArray key = QByteArray::number(qulonglong(e.Tarjeta), 16).toUpper();
        if (!m_people.contains(key)) m_people.insert(key, {e.LegajoText(), e.DescripText()});
    }
}

void FEnvios::Refrescar()
{
    loadLegajos();
    // The operator's place in the parked list stays where it was.
    const int row = m_parked->indexOfTopLevelItem(m_parked->currentItem());
    const int scroll = m_parked->verticalScrollBar() ? m_parked->verticalScrollBar()->value() : 0;
    m_summary->clear();
    m_parked->clear();
    try {
        if (!Outbox::HasTables(m_state.Db)) return;
        const QDate today = Clock::Today();
        for (const Destination& d : Outbox::List(m_state.Db)) {
            new QTreeWidgetItem(m_summary, {d.Name, QString::number(Outbox::Count(m_state.Db, d.Id, Outbox::Pending)),
                                            QString::number(Outbox::DeliveredSince(m_state.Db, d.Id, today)),
                                            QString::number(Outbox::Count(m_state.Db, d.Id, Outbox::Parked))});
            for (const auto& [r, why] : Outbox::ParkedReadings(m_state.Db, d.Id, 1000)) {
                const QByteArray tag = r.Tag.trimmed();
                bool hex = false;
                const qulonglong number = tag.toULongLong(&hex, 16);
                const QPair<QByteArray, QByteArray> person =
                    hex ? m_people.value(QByteArray::number(number, 16).toUpper()) : QPair<QByteArray, QByteArray>();
                const QByteArray legajo = person.first.trimmed();
                // The description the reading was stored with; the tag base's when it has none.
                QString description = Ansi::ToUnicode(FGrales::UnscrambleKeyed(r.Description, r.Key).trimmed());
                if (description.isEmpty()) description = Ansi::ToUnicode(person.second.trimmed());
                auto* item = new QTreeWidgetItem(m_parked, {d.Name, momentText(r.Moment), Ansi::ToUnicode(tag),
                                                            Ansi::ToUnicode(legajo), description,
                                                            Ansi::ToUnicode(r.Reloj.trimmed()), why});
                item->setToolTip(Motivo, why);
                item->setToolTip(Descripcion, description);
            }
        }
    } catch (const DatabaseError& e) {
        m_last->setText(QStringLiteral("No se pudieron leer las colas: %1").arg(e.Message()));
    }
    if (row >= 0 && row < m_parked->topLevelItemCount()) m_parked->setCurrentItem(m_parked->topLevelItem(row));
    if (m_parked->verticalScrollBar()) m_parked->verticalScrollBar()->setValue(scroll);
}

void FEnvios::setSending(bool sending)
{
    // Nothing that starts another pass or closes the window while one runs; Refrescar may.
    m_buttons[0]->setEnabled(!sending);
    m_buttons[1]->setEnabled(!sending);
    m_buttons[3]->setEnabled(!sending);
}

void FEnvios::pass(bool retry)
{
    if (Sending()) return;
    DeliveryOptions o;
    o.StartFolder = m_state.StartFolder();
    o.ReadSettings(m_state.FilePath(QStringLiteral("quento.ini")));
    o.RetryParked = retry;
    // The pass opens its own connection to the folder's database, on its own thread.
    const bool server = m_state.UsesServer();
    const DatabaseServer where = ProcessState::ServerOf(m_state.Cfg);
    const QString file = m_state.FilePath(QStringLiteral("quento.qdf"));
    m_last->clear();
    setSending(true);
    m_wait->Begin(retry ? QStringLiteral("Reintentando las lecturas apartadas…")
                        : QStringLiteral("Enviando las lecturas pendientes…"));
    const ClsCfgFile settings = m_state.Cfg;
    m_work->Start([o, server, where, file, settings, this](const BackgroundWork::Context& context) mutable {
        o.Cancelled = [context]() { return context.Cancelled(); };
        o.Step = [context](const char* step) {
            if (qstrcmp(step, "lote") == 0) context.Progress(QStringLiteral("enviando un lote"));
            else if (qstrcmp(step, "marcado") == 0) context.Progress(QStringLiteral("lote confirmado"));
        };
        QStringList lines;
        try {
            DatabaseConnection db;
            if (server) db.Open(where);
            else db.Open(file);
            DeliveryDirections directions(db, settings, o.StartFolder);
            o.Direction = directions.Function();
            for (const DeliverySummary& s : Delivery::RunOnce(db, o))
                lines << (s.Unknown ? QStringLiteral("%1: entregadas %2, %3").arg(s.Name).arg(s.Delivered).arg(s.Error) : QStringLiteral("%1: entregadas %2, pendientes %3, %4%5")
                             .arg(s.Name)
                             .arg(s.Delivered)
                             .arg(s.Pending)
                             .arg(pluralOf(s.Parked, "apartada", "apartadas"))
                             .arg(s.Error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(s.Error)));
        } catch (const DatabaseError& e) {
            lines << QStringLiteral("no se pudo leer la cola: %1").arg(e.Message());
        }
        const bool cancelled = context.Cancelled();
        return std::function<void()>([this, lines, cancelled]() {
            QStringList shown = lines;
            if (cancelled)
                shown.prepend(QStringLiteral("Envío cancelado: el lote que no se confirmó sigue en la cola."));
            m_last->setText(shown.join(QLatin1Char('\n')));
            setSending(false);
            Refrescar();
            if (m_closeWhenDone) QDialog::reject();
            Q_EMIT passEnded();
        });
    });
}

void FEnvios::Enviar() { pass(false); }

void FEnvios::Reintentar()
{
    if (Sending()) return;
    if (m_state.Audit.AddRecord("Env\xedos: reintentar") != 1) {
        Prompter::Get().Show(this, Commands::AuditRefusal(m_state.Audit.LastError()), Prompter::Icon::Critical,
                             Prompter::DefaultTitle());
        return;
    }
    pass(true);
}

void FEnvios::Cancelar()
{
    if (!Sending()) return;
    m_work->Cancel();
    m_wait->CancelButton()->setEnabled(false);
}

void FEnvios::reject()
{
    if (!Sending()) return QDialog::reject();
    // Esc or the close box: the pass ends first, then the window closes with its result seen.
    Cancelar();
    m_closeWhenDone = true;
}
