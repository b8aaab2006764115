#include "ui/FBorrarAdq.h"

#include "ui/DialogParts.h"

#include "app/Clock.h"
#include "app/ProcessState.h"
#include "readings/ClsReader.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QDateEdit>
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
    auto* title = new QLabel(QStringLiteral("Borrar base de datos"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont big = title->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    title->setFont(big);
    layout->addWidget(title);

    const QDate today = Clock::Now().date();
    auto* grid = new QGridLayout;
    auto* lblI = new QLabel(QStringLiteral("Desde"), this);
    lblI->setObjectName(QStringLiteral("LblI"));
    auto* lblF = new QLabel(QStringLiteral("Hasta"), this);
    lblF->setObjectName(QStringLiteral("LblF"));
    m_desde = new QDateEdit(today.addDays(-60), this);
    m_desde->setObjectName(QStringLiteral("DTI"));
    m_desde->setCalendarPopup(true);
    m_hasta = new QDateEdit(today.addDays(-30), this);
    m_hasta->setObjectName(QStringLiteral("DTF"));
    m_hasta->setCalendarPopup(true);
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
    DialogParts::FitTitle(this);
}

void FBorrarAdq::mnuBaja_Click()
{
    // A reversed range would delete nothing and report "(Total 0)" as if it had worked.
    if (m_desde->date() > m_hasta->date()) {
        Prompter::Get().Show(this, QStringLiteral("La fecha Desde no puede ser posterior a la fecha Hasta"),
                             Prompter::Icon::Exclamation, Prompter::DefaultTitle());
        m_desde->setFocus();
        return;
    }
    if (!Prompter::Get().AskYesNo(this, QStringLiteral(" ¿ Confirma el cambio ? "), Prompter::Icon::Question,
                                  Prompter::DefaultTitle(), true))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ClsReader reader(m_state.Db, m_state.Engine, m_state.Cfg, m_state.StartFolder());
    const qint32 n = reader.Borrar(m_desde->date(), m_hasta->date());
    QApplication::restoreOverrideCursor();
    m_state.Audit.AddRecord("Borrar base de datos:&Borrar");
    // Numbers read with one leading space when not negative: "(Total 5)".
    const QString count = n >= 0 ? QLatin1Char(' ') + QString::number(n) : QString::number(n);
    Prompter::Get().Show(this, QStringLiteral("Los datos han sido eliminados (Total") + count + QLatin1Char(')'),
                         Prompter::Icon::Information, Prompter::DefaultTitle());
}

void FBorrarAdq::mnuSalir_Click() { accept(); }
