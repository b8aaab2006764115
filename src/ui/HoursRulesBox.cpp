/*
 * Puts the three settings of a HoursRules on screen and takes them back. Fill writes a rules
 * object into the widgets; Read parses the widgets into a local copy, lets that copy judge itself
 * through Problem(), and hands it to the caller only when there is no complaint. The rounding
 * travels as a position in kRoundings, so the combo's entries and that array must keep the same
 * order.
 */
#include "ui/HoursRulesBox.h"

#include "ui/DialogParts.h"
#include "ui/TimeBox.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace {
// The roundings offered, in list order.
constexpr int kRoundings[] = {0, 5, 10, 15};
} // namespace

HoursRulesBox::HoursRulesBox(QWidget* parent) : QGroupBox(QStringLiteral("Horas trabajadas"), parent)
{
    setObjectName(QStringLiteral("FraHoras"));
    m_cambioDia = new TimeBox(QTime(0, 0), this);
    m_cambioDia->setObjectName(QStringLiteral("TxtCambioDia"));
    m_ventana = new QLineEdit(this);
    m_ventana->setObjectName(QStringLiteral("TxtVentana"));
    m_ventana->setMaxLength(2);
    // Room for four digits plus 12 pixels of frame, though the field takes two characters.
    m_ventana->setMaximumWidth(m_ventana->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    m_redondeo = new QComboBox(this);
    m_redondeo->setObjectName(QStringLiteral("CmbRedondeo"));
    for (int r : kRoundings) m_redondeo->addItem(r == 0 ? QStringLiteral("Ninguno") : QStringLiteral("%1 min").arg(r));
    auto* grid = new QGridLayout(this);
    auto label = [this](const char* name, const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setBuddy(buddy);
        return l;
    };
    grid->addWidget(label("LblCambioDia", QStringLiteral("Cambio de día"), m_cambioDia), 0, 0);
    grid->addWidget(m_cambioDia, 0, 1);
    grid->addWidget(label("LblVentana", QStringLiteral("Repetidas (min)"), m_ventana), 1, 0);
    grid->addWidget(m_ventana, 1, 1, Qt::AlignLeft);
    grid->addWidget(label("LblRedondeo", QStringLiteral("Redondeo"), m_redondeo), 2, 0);
    grid->addWidget(m_redondeo, 2, 1);
    // The empty row 3 takes the spare height, which keeps the three settings together at the top.
    grid->setRowStretch(3, 1);
}

void HoursRulesBox::Fill(const HoursRules& rules)
{
    m_cambioDia->setTime(rules.CambioDia);
    m_ventana->setText(QString::number(rules.Ventana));
    const int* at = std::find(std::begin(kRoundings), std::end(kRoundings), rules.Redondeo);
    // A rounding outside the list shows as "Ninguno": 10 selects index 2, but 7 selects index 0,
    // and a later Read then gives 0.
    m_redondeo->setCurrentIndex(at == std::end(kRoundings) ? 0 : int(at - std::begin(kRoundings)));
}

bool HoursRulesBox::Read(HoursRules* rules, QString* problem) const
{
    HoursRules typed;
    // On this return, as on the one after Problem(), *rules keeps what the caller had.
    if (!m_cambioDia->Read(&typed.CambioDia)) {
        *problem = QStringLiteral("«%1» no es una hora para el cambio de día: escríbala como hh:mm, por ejemplo 06:30")
                       .arg(m_cambioDia->text().trimmed());
        return false;
    }
    // Text that is no whole number, or one above kMaxVentana, becomes -1 and is left for Problem()
    // to judge. The limit is compared in 64 bits, before the value is narrowed to int.
    qint64 window = -1;
    typed.Ventana = DialogParts::WholeNumber(m_ventana->text(), &window) && window <= HoursRules::kMaxVentana
                        ? int(window)
                        : -1;
    // currentIndex() is -1 when nothing is selected, which the bound turns into 0. The 3 is the
    // last index of kRoundings and must change with it.
    typed.Redondeo = kRoundings[qBound(0, m_redondeo->currentIndex(), 3)];
    *problem = typed.Problem();
    if (!problem->isEmpty()) return false;
    *rules = typed;
    return true;
}
