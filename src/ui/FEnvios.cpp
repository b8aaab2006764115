/*
 * Shows the state of the delivery queues and lets the user start a delivery pass. Refrescar
 * rebuilds both lists from the database: one row of counts per destination and one row for each
 * parked reading it gets. Enviar and Reintentar share pass(), which differs between them only in
 * whether parked readings are retried; Reintentar must first get its audit record written. The
 * pass ends with its result in the label and a fresh reading of the queues.
 */
#include "ui/FEnvios.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "db/DatabaseError.h"
#include "delivery/Delivery.h"
#include "delivery/Outbox.h"
#include "hours/DeliveryDirections.h"
#include "session/Commands.h"
#include "session/ProcessState.h"
#include "ui/DialogParts.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

FEnvios::FEnvios(ProcessState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setWindowTitle(QStringLiteral("Envíos"));
    m_summary = new QTreeWidget(this);
    m_summary->setObjectName(QStringLiteral("LstResumen"));
    m_summary->setRootIsDecorated(false);
    m_summary->setHeaderLabels({QStringLiteral("Destino"), QStringLiteral("Pendientes"),
                                QStringLiteral("Entregadas hoy"), QStringLiteral("Apartadas")});
    m_parked = new QTreeWidget(this);
    m_parked->setObjectName(QStringLiteral("LstApartadas"));
    m_parked->setRootIsDecorated(false);
    m_parked->setHeaderLabels({QStringLiteral("Destino"), QStringLiteral("Momento"), QStringLiteral("Tag"),
                               QStringLiteral("Adquisidor"), QStringLiteral("Motivo")});
    m_last = new QLabel(this);
    m_last->setObjectName(QStringLiteral("lblUltimo"));
    m_last->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(new QLabel(QStringLiteral("Lecturas apartadas:"), this));
    layout->addWidget(m_parked);
    layout->addWidget(m_last);
    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(this,
                                             {{"cmdEnviar", QStringLiteral("&Enviar")},
                                              {"cmdReintentar", QStringLiteral("&Reintentar")},
                                              {"cmdRefrescar", QStringLiteral("Re&frescar")},
                                              {"cmdSalir", QStringLiteral("&Salir")}},
                                             &b));
    connect(b[0], &QPushButton::clicked, this, &FEnvios::Enviar);
    connect(b[1], &QPushButton::clicked, this, &FEnvios::Reintentar);
    connect(b[2], &QPushButton::clicked, this, &FEnvios::Refrescar);
    connect(b[3], &QPushButton::clicked, this, &QDialog::accept);
    resize(760, 480);
    // Last, because it fills the lists and may write to the label created above.
    Refrescar();
}

// Clears both lists before reading, so a database error halfway leaves the rows read up to then,
// with the reason in the label.
void FEnvios::Refrescar()
{
    m_summary->clear();
    m_parked->clear();
    try {
        // Without the queue tables there is nothing to count: the lists stay empty and no error is
        // shown.
        if (!Outbox::HasTables(m_state.Db)) return;
        const QDate today = Clock::Today();
        for (const Destination& d : Outbox::List(m_state.Db)) {
            // The item adds itself to the tree given as its parent, which then owns it; the
            // pointer need not be kept.
            new QTreeWidgetItem(m_summary, {d.Name, QString::number(Outbox::Count(m_state.Db, d.Id, Outbox::Pending)),
                                            QString::number(Outbox::DeliveredSince(m_state.Db, d.Id, today)),
                                            QString::number(Outbox::Count(m_state.Db, d.Id, Outbox::Parked))});
            for (const auto& [r, why] : Outbox::ParkedReadings(m_state.Db, d.Id, 1000)) {
                // Cuts the moment by position: 202403150830 becomes 2024-03-15 08:30. Characters
                // past the twelfth are not shown, and a shorter moment gives empty pieces, since
                // left and mid stop at the end of the data.
                const QString moment = QString::fromLatin1(r.Moment.left(4) + '-' + r.Moment.mid(4, 2) + '-' +
                                                           r.Moment.mid(6, 2) + ' ' + r.Moment.mid(8, 2) + ':' +
                                                           r.Moment.mid(10, 2));
                new QTreeWidgetItem(m_parked, {d.Name, moment, Ansi::ToUnicode(r.Tag), Ansi::ToUnicode(r.Reloj), why});
            }
        }
    } catch (const DatabaseError& e) {
        m_last->setText(QStringLiteral("No se pudieron leer las colas: %1").arg(e.Message()));
    }
}

// Runs one pass over the queues within this call and returns when it is over, with the wait cursor
// shown meanwhile.
void FEnvios::pass(bool retry)
{
    DeliveryOptions o;
    o.StartFolder = m_state.StartFolder();
    o.ReadSettings(m_state.FilePath(QStringLiteral("quento.ini")));
    o.RetryParked = retry;
    // Kept as a local of the whole function because the options carry a function obtained from it,
    // which RunOnce may call until it returns.
    DeliveryDirections directions(m_state.Db, m_state.Cfg, o.StartFolder);
    o.Direction = directions.Function();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QStringList lines;
    try {
        for (const DeliverySummary& s : Delivery::RunOnce(m_state.Db, o))
            lines << (s.Unknown ? QStringLiteral("%1: entregadas %2, %3").arg(s.Name).arg(s.Delivered).arg(s.Error) : QStringLiteral("%1: entregadas %2, pendientes %3, apartadas %4%5")
                         .arg(s.Name)
                         .arg(s.Delivered)
                         .arg(s.Pending)
                         .arg(s.Parked)
                         .arg(s.Error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(s.Error)));
    } catch (const DatabaseError& e) {
        // If RunOnce throws, no summary comes back, so this is the only line shown.
        lines << QStringLiteral("no se pudo leer la cola: %1").arg(e.Message());
    }
    QApplication::restoreOverrideCursor();
    m_last->setText(lines.join(QLatin1Char('\n')));
    // Runs after the label is set: if the queues cannot be read now, that error replaces the lines
    // of the pass.
    Refrescar();
}

void FEnvios::Enviar() { pass(false); }

void FEnvios::Reintentar()
{
    // The record comes first and any result but 1 stops here, so no retry starts without its audit
    // entry. The í is written as the single byte ED, not as its two UTF-8 bytes.
    if (m_state.Audit.AddRecord("Env\xedos: reintentar") != 1) {
        Prompter::Get().Show(this, Commands::AuditRefusal(m_state.Audit.LastError()), Prompter::Icon::Critical,
                             Prompter::DefaultTitle());
        return;
    }
    pass(true);
}
