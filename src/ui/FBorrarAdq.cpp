/*
 * Deletes the stored readings of a range of days after telling the operator how many there are.
 * The button reads both date boxes, counts, asks, deletes, writes an audit line and shows the
 * total, in that order; an unreadable or reversed range, or a refused question, ends it before
 * anything is deleted. The dialog stays open afterwards, so another range can follow.
 */
#include "ui/FBorrarAdq.h"

#include "ui/DateBox.h"
#include "ui/DialogParts.h"

#include "app/Clock.h"
#include "session/ProcessState.h"
#include "readings/ClsReader.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"
#include "ui/SpanishTexts.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FBorrarAdq::FBorrarAdq(ProcessState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setObjectName(QStringLiteral("FBorrarAdq"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Borrar base de datos"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QStringLiteral("Borrar base de datos")));

    const QDate today = Clock::Now().date();
    auto* grid = new QGridLayout;
    auto* lblI = new QLabel(QStringLiteral("Desde"), this);
    lblI->setObjectName(QStringLiteral("LblI"));
    auto* lblF = new QLabel(QStringLiteral("Hasta"), this);
    lblF->setObjectName(QStringLiteral("LblF"));
    // The proposed range ends thirty days back, leaving the latest readings out unless the
    // operator changes it. On 31/03/2026 the boxes show 30/01/2026 and 01/03/2026.
    m_desde = new DateBox(today.addDays(-60), this);
    m_desde->setObjectName(QStringLiteral("DTI"));
    m_hasta = new DateBox(today.addDays(-30), this);
    m_hasta->setObjectName(QStringLiteral("DTF"));
    grid->addWidget(lblI, 0, 0);
    grid->addWidget(m_desde, 0, 1);
    grid->addWidget(lblF, 1, 0);
    grid->addWidget(m_hasta, 1, 1);
    layout->addLayout(grid);

    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(
        this, {{"mnuBaja", QStringLiteral("&Borrar")}, {"mnuSalir", QStringLiteral("&Salir")}}, &b));
    QPushButton* baja = b[0];
    QPushButton* salir = b[1];
    connect(baja, &QPushButton::clicked, this, &FBorrarAdq::mnuBaja_Click);
    connect(salir, &QPushButton::clicked, this, &FBorrarAdq::mnuSalir_Click);
    // Comes last because it compares the title's width with the size the finished layout asks for.
    DialogParts::FitTitle(this);
}

void FBorrarAdq::mnuBaja_Click()
{
    // The days the boxes show now, whatever they showed before.
    QDate first, last;
    if (!DialogParts::ReadRange(this, m_desde, m_hasta, &first, &last)) return;
    // Made anew for each click and used for both the count and the deletion, so both work with the
    // same database and settings.
    ClsReader reader(m_state.Db, m_state.Engine, m_state.Cfg, m_state.StartFolder());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A negative result means the count failed. The question is still asked, but says that the
    // number is not known instead of giving one.
    const qint64 stored = reader.Contar(first, last);
    QApplication::restoreOverrideCursor();
    const QString days = QStringLiteral("Lecturas ") + DialogParts::RangeText(first, last) + QStringLiteral(": ");
    const QString what = stored < 0   ? days + QStringLiteral("no se pudo contar cuántas hay.")
                         : stored == 1 ? days + QStringLiteral("se borrará 1 lectura.")
                                       : days + QStringLiteral("se borrarán %1 lecturas.").arg(SpanishTexts::Count(stored));
    // Up to here nothing has been changed; a refusal leaves neither a deletion nor an audit line.
    if (!Prompter::Get().AskYesNo(this, QStringLiteral(" ¿ Confirma el cambio ? "), Prompter::Icon::Question,
                                  Prompter::DefaultTitle(), true, what))
        return;
    // The wait cursor is set again here because it was taken off for the question; each override
    // needs its own restore, or the cursor would stay on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const qint32 n = reader.Borrar(first, last);
    QApplication::restoreOverrideCursor();
    m_state.Audit.AddRecord("Borrar base de datos:&Borrar");
    // Numbers read with one leading space when not negative: "(Total 5)".
    const QString count = n >= 0 ? QLatin1Char(' ') + QString::number(n) : QString::number(n);
    Prompter::Get().Show(this, QStringLiteral("Los datos han sido eliminados (Total") + count + QLatin1Char(')'),
                         Prompter::Icon::Information, Prompter::DefaultTitle());
}

void FBorrarAdq::mnuSalir_Click() { accept(); }
