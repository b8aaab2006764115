#pragma once

#include "session/FleetDownload.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QMap>

#include <memory>

class FormP;
class ProcessState;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Downloads every collector in use at once: a row for each with its progress and outcome,
// one button that cancels them all, and the erase of each collector whose readings were all
// stored. Every collector is audited as a single download is.
class FLeerTodos : public QDialog
{
    Q_OBJECT
public:
    // The columns of the list.
    enum Column {
        ColPosicion,
        ColIdentificacion,
        ColDescripcion,
        ColProgreso,
        ColGrabadas,
        ColErroneas,
        ColResultado
    };

    // `owner`, when given, is marked busy while the download runs and shows the summary after it.
    explicit FLeerTodos(ProcessState& state, FormP* owner = nullptr);
    ~FLeerTodos() override;

    bool Running() const { return m_running; }
    // The download behind the rows (its signals drive them).
    FleetDownload* Fleet() const { return m_fleet.get(); }
    // What the last run came to, in the rows' order.
    const QList<FleetResult>& Results() const { return m_results; }
    // The collectors' positions, in the rows' order.
    QList<int> Positions() const { return m_rows.keys(); }

    // The text of a row's Resultado column for a finished collector.
    static QString Outcome(const FleetResult& result, bool eraseAsked);
    // The line under the list once the run is over: "3 adquisidores: 2 descargados, 1 con error".
    static QString Summary(const QList<FleetResult>& results, bool eraseAsked, bool cancelled);

public Q_SLOTS:
    void mnuDescargar_Click();
    void mnuCancelar_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    struct Row
    {
        QTreeWidgetItem* Item = nullptr;
        QProgressBar* Bar = nullptr;
    };

    void buildControls();
    void fillRows();
    void setResult(Row& row, const QString& text, const QString& toolTip = {});
    void showBar(Row& row, const QString& format, int value, int total);
    void paintRows(bool now);
    void finished(const FleetResult& result);
    QList<FleetJob> jobs();
    QString eraseAudit();
    void cancel();

    ProcessState& m_state;
    FormP* m_owner;
    std::unique_ptr<FleetDownload> m_fleet;
    bool m_running = false;
    bool m_eraseAsked = false;
    QList<FleetResult> m_results;
    QMap<int, Row> m_rows; // by position
    QElapsedTimer m_painted;

    QTreeWidget* m_list = nullptr;
    QCheckBox* m_repetidos = nullptr;
    QCheckBox* m_borrar = nullptr;
    QLabel* m_msg = nullptr;
    QPushButton* m_descargar = nullptr;
    QPushButton* m_cancelar = nullptr;
};
