#pragma once

#include "app/FileStamp.h"
#include "registry/ClsListaRelojes.h"
#include "session/CaptureHealth.h"

#include <QWidget>

class ProcessState;
class QLabel;
class QTableWidget;
class QTimer;

// The capture service's health, live: a line a collector with its state in colour and
// words, sortable by any column, read again every few seconds. It reads what the service
// wrote (the folder's file, or on a server every service's row) and never talks to a
// collector itself. One window per main window; opening it again brings it forward.
class FMonitor : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 3000;
    enum Column {
        Servicio,
        Posicion,
        Identificacion,
        Descripcion,
        Estado,
        UltimoContacto,
        UltimaDescarga,
        GrabadasHoy,
        EnAdquisidor,
        Desvio,
        Fallos,
        Motivo,
        ColumnCount
    };

    FMonitor(ProcessState& state, QWidget* parent = nullptr);

    // Shows the window of `parent`, made on first use.
    static FMonitor* Open(ProcessState& state, QWidget* parent);

    QTableWidget* Table() const { return m_table; }
    QLabel* Summary() const { return m_summary; }
    // Reads the health again now.
    void Refresh();

    // The colour a state is shown in.
    static QColor StateColor(const QString& state);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill(const QList<CaptureHealth>& services);
    // The columns to their contents (the long texts within reason) and the window as wide
    // as they need, never wider than the screen it opens on.
    void fitColumns();

    // Which service and collector a row shows, to find it again after a refresh.
    QString rowKey(int row) const;
    // How this folder's capture service names itself.
    QString ownService() const;
    void loadRegistry();

    ProcessState& m_state;
    ClsListaRelojes m_registry; // the folder's registry as it is on disk
    FileStamp m_registryStamp;
    bool m_registryRead = false;
    bool m_registryThere = false; // without the file, the service's own descriptions
    QLabel* m_summary;
    QTableWidget* m_table;
    QTimer* m_timer;
    bool m_fitted = false; // the columns were sized to the first lines shown
};
