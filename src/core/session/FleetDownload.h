#pragma once

#include "transport/LinkSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ClsCfgFile;
class ClsListaRelojes;
class DatabaseConnection;

// One collector of a fleet download: how it is reached, and where its readings go.
struct FleetJob
{
    int Posicion = 0;
    QByteArray Identificacion; // the collector's id, as in the registry
    QByteArray Descripcion;

    qint16 Modelo = 0;
    // The link, as the registry holds it; the run adds its connect time-out.
    LinkSettings Link;

    QString Carpeta;     // absolute, ends with '/'
    QByteArray Archivo;  // file name in Windows-1252 bytes
    bool Reemplazar = false;

    // When not empty the collector is not talked to: it ends as failed with this reason
    // (a check made before the run: missing folder, audit line not written...).
    QString Refusal;

    // The registry's entry at `position` with its proposed folder and file at `now`.
    // A relative or empty folder counts from `startFolder`; `folderOverride`, when not
    // empty, replaces the registry's folder (relative to the current folder). Refusal is
    // set when the file cannot be written there.
    static FleetJob FromRegistry(const ClsListaRelojes& registry, int position, const QDateTime& now,
                                 const QString& startFolder, const QString& folderOverride = {});
    // The positions of every collector in use, in order.
    static QList<int> InUse(const ClsListaRelojes& registry);
};

// What one collector's download came to.
struct FleetResult
{
    int Posicion = 0;
    QByteArray Identificacion;
    QByteArray Descripcion;
    qint32 Anunciadas = 0;
    qint32 Leidas = 0;
    int Erroneas = 0;
    int Grabadas = 0;
    qint16 Result = 0;          // -100 stored, 0 nothing downloaded, -200 failed
    bool NoReadings = false;    // the collector announced none
    bool Talked = false;        // the collector was asked
    bool Borrado = false;
    bool DatabaseFault = false; // the save failed on the database, not on the collector
    QString Mensaje;            // "EXISTEN LECTURAS CON ERRORES." and the like
    QString Motivo;             // why it failed or was not erased
    QString Aviso;              // a warning that did not stop it
    double Segundos = 0;

    // "ok", "sin lecturas" or "error".
    QString Resultado() const;
    // Readings taken but not stored because they were already in the database.
    int Duplicadas() const;
    bool Failed() const { return Resultado() == QLatin1String("error"); }
};

struct FleetOptions
{
    qint16 EliminarDuplicados = 0; // skip readings repeated one after another
    bool BorrarDespues = false;    // erase each collector whose readings are all safe
    qint16 Timeout = 5;            // the engine's reply time-out, in seconds
    qint16 ConnectTimeout = 40;
    // "COMn" to a device; called from the worker threads, so it must only read.
    std::function<QString(int)> PortResolver;
};

// Downloads many collectors at once. Collectors on independent links (different serial
// devices, different converter addresses, different local UDP ports) are pulled at the same
// time, each by its own protocol engine in its own thread; collectors that share any of
// these go one after another on that link's thread. A thread waits in its engine's own
// event loop (the engine polls its link with short sleeps), so waiting on silent collectors
// costs next to nothing.
//
// Each collector's download is the single download's own (CollectorSession::Download over
// the thread's engine), with its save run by the caller's thread, one collector at a time
// (one transaction, files on stable storage before the commit): the database has a single
// writer and every guarantee of a single download holds. A collector is erased, when asked,
// by its own thread after its save, with the same checks as a single download. A collector
// that fails does not stop the others.
class FleetDownload : public QObject
{
    Q_OBJECT
public:
    FleetDownload(DatabaseConnection& db, const ClsCfgFile& settings, const QString& startFolder,
                  QObject* parent = nullptr);
    ~FleetDownload() override;

    // Runs the jobs and returns their results in the jobs' order. The caller's event loop
    // runs meanwhile (signals, a cancel button).
    QList<FleetResult> Run(const QList<FleetJob>& jobs, const FleetOptions& options);

    // Stops every collector at its next wait: a pull not yet finished stores nothing (one
    // already finished is still saved, whole), and no collector is erased afterwards.
    // Callable from the caller's thread while Run runs.
    void Cancel();
    bool Cancelled() const;

    // Runs on the caller's thread just before a collector is erased; a non-empty text
    // refuses the erase and becomes the reason (the audit line goes here).
    void SetBeforeErase(std::function<QString(const FleetJob&)> hook) { m_beforeErase = std::move(hook); }
    // Runs on the caller's thread when a save begins and ends (the command-line tool keeps
    // a stop from ending the process mid-save).
    void SetAroundSave(std::function<void(bool starting)> hook) { m_aroundSave = std::move(hook); }

    // Indexes of the jobs that go one after another, one list per link.
    static QList<QList<int>> LinkGroups(const QList<FleetJob>& jobs, const std::function<QString(int)>& resolver);

Q_SIGNALS:
    // All emitted on the caller's thread.
    void Empezado(int posicion);
    void Progreso(int posicion, int leidas, int erroneas, int total);
    void Grabando(int posicion, int grabadas, int total);
    void Borrando(int posicion);
    void Terminado(const FleetResult& result);

private:
    struct Shared;
    class Worker;
    friend class Worker;

    DatabaseConnection& m_db;
    const ClsCfgFile& m_settings;
    QString m_startFolder;
    std::function<QString(const FleetJob&)> m_beforeErase;
    std::function<void(bool)> m_aroundSave;
    std::shared_ptr<Shared> m_shared;
};
