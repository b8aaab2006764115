#pragma once

#include "app/FileStamp.h"

#include <QDialog>
#include <QHash>

class BackgroundWork;
class ProcessState;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class WaitLine;

// What the queues hold: for each destination the readings pending, delivered today and
// parked, the parked ones with their person and reasons; "Enviar" makes a pass, "Reintentar"
// puts the parked readings back first. A pass runs on a thread of its own: the window
// repaints, refreshes and can cancel it meanwhile. The counts are read again every few
// seconds, as the Monitor reads its own.
class FEnvios : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 3000;

    explicit FEnvios(ProcessState& state, QWidget* parent = nullptr);
    ~FEnvios() override;

    QTreeWidget* Resumen() const { return m_summary; }
    QTreeWidget* Apartadas() const { return m_parked; }
    QLabel* Resultado() const { return m_last; }
    WaitLine* Espera() const { return m_wait; }
    // A pass runs.
    bool Sending() const;
    void Refrescar();

    enum ParkedColumn { Destino, Momento, Tag, Legajo, Descripcion, Adquisidor, Motivo, ParkedColumns };

public Q_SLOTS:
    void Enviar();
    void Reintentar();
    // Ends the pass under way: a batch not confirmed stays queued.
    void Cancelar();

Q_SIGNALS:
    // A pass ended (done, failed or cancelled) and its result is shown.
    void passEnded();

protected:
    // Esc cancels a pass under way instead of closing over it; a close waits for its end.
    void reject() override;

private:
    void pass(bool retry);
    void setSending(bool sending);
    // The tag base's legajos, read again when its file changed; never while a pass runs (the
    // pass loads the process's one tag table on its own thread).
    void loadLegajos();

    ProcessState& m_state;
    QTreeWidget* m_summary;
    QTreeWidget* m_parked;
    QLabel* m_last;
    QList<QPushButton*> m_buttons;
    BackgroundWork* m_work;
    WaitLine* m_wait;
    QTimer* m_refresh;
    // Tag number in upper-case hexadecimal -> the tag base's legajo and description.
    QHash<QByteArray, QPair<QByteArray, QByteArray>> m_people;
    FileStamp m_tagsStamp;
    bool m_tagsRead = false;
    bool m_closeWhenDone = false;
};
