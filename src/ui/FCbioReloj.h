#pragma once

#include <QDialog>

class FormP;
class ProcessState;
class QComboBox;

// Changes the selected collector's identification and, once the collector took it, the
// registry's entry and file.
class FCbioReloj : public QDialog
{
    Q_OBJECT
public:
    // `owner`, when given, is marked busy while the collector is written.
    explicit FCbioReloj(ProcessState& state, FormP* owner = nullptr);

    // The identifications offered: "1" to "9", "A" to "Z", "a" to "z".
    static QStringList Alphabet();

    QComboBox* CmbNumero() const { return m_numero; }

public Q_SLOTS:
    void mnuAceptar_Click();
    void mnuCancelar_Click();

private:
    ProcessState& m_state;
    FormP* m_owner;
    QComboBox* m_numero;
};
