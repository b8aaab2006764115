#pragma once

#include "readings/SharedCollectors.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class DatabaseConnection;

// What the capture service knows of one collector after its last cycle.
struct CollectorHealth
{
    int Posicion = 0;
    QString Identificacion;
    QString Descripcion;
    QString Enlace;               // how it is reached: "COM1", "tcp 10.0.0.5:7001"
    QDateTime UltimoContacto;     // the last status that came back
    QDateTime UltimaDescarga;     // the last download that stored readings
    int GrabadasHoy = 0;          // readings this service stored today
    int EnAdquisidor = -1;        // readings the collector held at its last status; -1 unknown
    std::optional<qint64> Desvio; // seconds its clock is ahead of the computer's
    int Fallos = 0;               // consecutive cycles it did not answer
    QString Estado;               // kOk, kAlarma or kSinRespuesta
    QString Motivo;               // why the last contact failed, or what was refused

    QJsonObject ToJson() const;
    static CollectorHealth FromJson(const QJsonObject& o);
};

// The capture service's health: written after every cycle, read by "estado --servicio"
// and by the desktop's monitor, which never talk to the collectors themselves.
struct CaptureHealth
{
    static const QString kOk;           // answered at its last contact
    static const QString kSinRespuesta; // did not answer, fewer times than the alarm needs
    static const QString kAlarma;       // did not answer that many times in a row
    // The file beside quento.qdf in the start folder.
    static QString FileName() { return SharedCollectors::ServiceFileName(); }
    // The server's table, one row a service.
    static QString TableName() { return QStringLiteral("servicio_estado"); }

    // The service's state, as "estado" tells it.
    static const QString kEnMarcha;  // cycles on time
    static const QString kDetenido;  // stopped cleanly: it said so as it ended
    static const QString kSinCiclos; // no cycle for StaleSeconds(): killed, hung or its machine down
    // A last cycle older than this says the service is not running: three intervals plus 30
    // seconds (a slow cycle is not taken for a dead service).
    static qint64 StaleSeconds(int interval) { return 3 * qint64(qMax(1, interval)) + 30; }

    QString Servicio;   // the workstation and start folder that runs it
    QString Sitio;      // the folder's site ([BASE] SITIO=, the host name by default)
    qint64 Proceso = 0; // its process id
    QDateTime Iniciado;
    QDateTime UltimoCiclo;
    int Intervalo = 60; // seconds between cycles
    qint64 Ciclos = 0;
    // The delivery queue over every destination: readings waiting, and readings set aside
    // after a refusal; -1 when there is no queue.
    qint64 EnCola = -1;
    qint64 Apartadas = -1;
    // Set by a clean stop, with its moment, the moment it ends.
    bool Detenido = false;
    QDateTime DetenidoEn;
    // The database has not answered since this moment (invalid while it answers), and why.
    QDateTime BaseNoDisponible;
    QString BaseMotivo;
    QList<CollectorHealth> Adquisidores;

    QJsonObject ToJson() const;
    static CaptureHealth FromJson(const QJsonObject& o);

    // Writes the file whole or not at all (a reader never sees half of it).
    bool WriteFile(const QString& path, QString* error) const;
    // Nothing, with the reason, when the file is missing or is no health file.
    static std::optional<CaptureHealth> ReadFile(const QString& path, QString* error);

    // On a server: this service's row, replaced. The table is made when missing.
    void WriteTable(DatabaseConnection& db) const;
    // Every service's row on the server, by service; empty without the table.
    static QList<CaptureHealth> ReadTable(DatabaseConnection& db);

    // Whether the service looks stopped at `now`: stopped, or no cycle for StaleSeconds().
    bool Stale(const QDateTime& now) const;
    // kEnMarcha, kDetenido or kSinCiclos at `now`.
    QString State(const QDateTime& now) const;
    // The service in one line, for the monitor and "estado --servicio": its state, site,
    // cycles and the database when it does not answer.
    QString StateLine(const QDateTime& now) const;
    // The JSON with "estado" as it stands at `now` (the file holds what the service wrote).
    QJsonObject ToJsonAt(const QDateTime& now) const;

    // Services of one server whose folders give one id to different collectors (other sites,
    // other links): their punches of one tag in one minute count as one. A warning each.
    static QStringList SharedIds(const QList<CaptureHealth>& services);
};
