#pragma once

#include <QDialog>

class FormP;
class ProcessState;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

// "Suspensión de Tags": suspends or enables on the selected collector one typed tag, or
// every tag of a suspension file, or enables all suspended tags at once.
class FTjtas : public QDialog
{
    Q_OBJECT
public:
    // `owner`, when given, is marked busy while the collector is talked to.
    explicit FTjtas(ProcessState& state, FormP* owner = nullptr);

    // The file dialog's filter: suspension files, whatever the case of their extension.
    static QString FileFilter();

    QRadioButton* Option1() const { return m_option1; }
    QRadioButton* Option2() const { return m_option2; }
    QLineEdit* Tarjeta() const { return m_tarjeta; }
    QLineEdit* Archivo() const { return m_archivo; }
    QProgressBar* Progreso() const { return m_progress; }
    // True while the collector is being talked to.
    bool Running() const { return m_running; }

public Q_SLOTS:
    void mnuInhabilitar_Click();
    void mnuHabilitar_Click();
    void mnuExaminar_Click();
    void mnuSalir_Click();
    void cmdBorrarInhabilitados_Click();
    // Stops a file being sent, after the tag on its way.
    void cmdDetener_Click();
    // The check made when the focus leaves the tag box; false when the box held a wrong character.
    bool Tarjeta_Validate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The close box and Esc do nothing while the collector is talked to.
    void reject() override;

private:
    void process(qint16 op);
    void sendOne(qint16 op);
    void sendFile(qint16 op);
    void chooseMode(bool tagMode);
    void setRunning(bool running, bool withProgress = false);
    qint16 tipoNumero() const;
    QString filePath() const;
    void rememberFile(const QString& path);

    ProcessState& m_state;
    FormP* m_owner;
    bool m_running = false;
    bool m_stop = false;
    bool m_validating = false;

    QRadioButton* m_option1;
    QRadioButton* m_option2;
    QLineEdit* m_tarjeta;
    QLineEdit* m_archivo;
    QPushButton* m_inhabilitar;
    QPushButton* m_habilitar;
    QPushButton* m_examinar;
    QPushButton* m_salir;
    QPushButton* m_total;
    QPushButton* m_detener;
    QProgressBar* m_progress;
    QLabel* m_estado;
};
