#pragma once

#include <QDialog>

class ProcessState;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Edits one collector of the registry through its current entry: a new one when the
// registry's Operation is 0, the one at that position otherwise. Accept leaves Operation 1
// and stores the entry into its slot (the file is written by the list); Cancel, Esc and the
// close box leave -1.
class FEDevice : public QDialog
{
    Q_OBJECT
public:
    explicit FEDevice(ProcessState& state, QWidget* parent = nullptr);

    // Line speeds offered, and the link kinds in the order of their stored number.
    static QStringList Speeds();
    static QStringList LinkNames();

    QComboBox* CmbPrg() const { return m_prg; }
    QComboBox* CmbNumero() const { return m_numero; }
    QLineEdit* TxtDescrip() const { return m_descrip; }
    QComboBox* CmbModelo() const { return m_modelo; }
    QComboBox* CmbPuerto() const { return m_puerto; }
    QComboBox* CmbVelocidad() const { return m_velocidad; }
    QComboBox* CmbEnlace() const { return m_enlace; }
    QLineEdit* TxtIP() const { return m_ip; }
    QLineEdit* TxtPortLocal() const { return m_portLocal; }
    QLineEdit* TxtPortRemoto() const { return m_portRemoto; }
    QComboBox* CmbTipoNumero() const { return m_tipoNumero; }
    QLineEdit* TxtArchivo() const { return m_archivo; }
    QCheckBox* ArchivoFecha() const { return m_archivoFecha; }
    QLabel* TxtPath() const { return m_path; }

public Q_SLOTS:
    void mnuAceptar_Click();
    void mnuCancelar_Click();
    void cmdExaminar_Click();
    void reject() override;

private:
    void build();
    void load();
    void linkChanged();
    void refuse(const QString& text);

    ProcessState& m_state;
    QComboBox* m_prg;
    QComboBox* m_numero;
    QLineEdit* m_descrip;
    QComboBox* m_modelo;
    QComboBox* m_puerto;
    QComboBox* m_velocidad;
    QComboBox* m_enlace;
    QLineEdit* m_ip;
    QLineEdit* m_portLocal;
    QLineEdit* m_portRemoto;
    QComboBox* m_tipoNumero;
    QLineEdit* m_archivo;
    QCheckBox* m_archivoFecha;
    QLabel* m_path;
    QPushButton* m_examinar;
    qint16 m_storedTipoNumero = 2;
};
