#pragma once

#include "config/HoursRules.h"

#include <QGroupBox>

class QComboBox;
class QLineEdit;
class TimeBox;

// The rules of the worked hours in the configuration dialog: the hour at which the work day
// changes, the window of repeated punches and the rounding of each pair.
class HoursRulesBox : public QGroupBox
{
    Q_OBJECT
public:
    explicit HoursRulesBox(QWidget* parent = nullptr);

    void Fill(const HoursRules& rules);
    // The rules typed; false with the reason, in the operator's words, when one is wrong.
    bool Read(HoursRules* rules, QString* problem) const;

    TimeBox* CambioDia() const { return m_cambioDia; }
    QLineEdit* Ventana() const { return m_ventana; }
    QComboBox* Redondeo() const { return m_redondeo; }

private:
    TimeBox* m_cambioDia;
    QLineEdit* m_ventana;
    QComboBox* m_redondeo;
};
