#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include <memory>

class ClsReader;
class CollectorSession;
class FormP;
class ProcessState;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The download dialog: proposes the selected collector's folder and file, asks what to do
// with an existing file, runs the download and shows its counters while it runs.
class FLeer : public QDialog
{
    Q_OBJECT
public:
    // `owner`, when given, is marked busy while the download runs.
    explicit FLeer(ProcessState& state, FormP* owner = nullptr);
    ~FLeer() override;

    // True while a download runs (the start button then cancels it).
    bool Running() const { return m_running; }
    ClsReader* Reader() const;

public Q_SLOTS:
    void mnuAceptar_Click();
    void mnuCancelar_Click();
    void cmdExaminar_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void buildControls();
    void loadTexts();
    void proposeTarget();
    void showCount(QLabel* label, int value);
    void showProgress(const QString& format, int value, int total);
    void paintCounters(bool now);
    QString targetFolder() const;
    void release();

    ProcessState& m_state;
    FormP* m_owner;
    std::unique_ptr<CollectorSession> m_session;
    bool m_running = false;
    bool m_replace = false;
    QElapsedTimer m_painted;
    int m_percent = -1;
    QString m_target;

    QLabel* m_title = nullptr;
    QLabel* m_lblCarpeta = nullptr;
    QLineEdit* m_dir = nullptr;
    QPushButton* m_browse = nullptr;
    QLabel* m_lblArchivo = nullptr;
    QLineEdit* m_archivo = nullptr;
    QCheckBox* m_repetidos = nullptr;
    QCheckBox* m_borrar = nullptr;
    QLabel* m_lblTotales = nullptr;
    QLabel* m_lblLeidas = nullptr;
    QLabel* m_lblErroneas = nullptr;
    QLabel* m_lblGrabadas = nullptr;
    QLabel* m_totales = nullptr;
    QLabel* m_leidas = nullptr;
    QLabel* m_erroneas = nullptr;
    QLabel* m_grabadas = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_msg = nullptr;
    QPushButton* m_aceptar = nullptr;
    QPushButton* m_cancelar = nullptr;
};
