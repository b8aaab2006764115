#pragma once

#include "app/StoredPunch.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QTime>

#include "readings/ReadingPull.h"
#include "readings/ReportQuery.h"

class ClsCfgFile;
class ClsKairon;
class ClsTarjetas;
class DatabaseConnection;
class DatabaseStatement;
struct ReadingRow;

// Moves the selected collector's readings into the files and the database, and queries
// and deletes what is stored.
class ClsReader : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxReportRows = 5000;

    ClsReader(DatabaseConnection& db, ClsKairon& engine, const ClsCfgFile& settings, const QString& startFolder,
              QObject* parent = nullptr);
    // Saves readings pulled elsewhere (GrabarLecturas); BajarRegistros has no collector.
    ClsReader(DatabaseConnection& db, const ClsCfgFile& settings, const QString& startFolder,
              QObject* parent = nullptr);

    // -100 downloaded and stored (and on stable storage), 0 nothing downloaded, -200 failed
    // (LastError tells why).
    qint16 BajarRegistros(const QString& pPath, const QByteArray& Archivo, qint16 EliminarDuplicados,
                          qint16 pFactor);
    // Takes every reading the collector announces, telling the counters as they come
    // (dowloading, then LecturasConError, ErrorDeDescarga or NoHayLecturas). Nothing is saved
    // and the link is left open.
    ReadingPull::Result Pull(qint16 pFactor);
    // Saves what the engine holds from its last pull, then closes the link.
    qint16 grabarRegistros(const QString& pPath, const QByteArray& Archivo, qint16 EliminarDuplicados);
    // Saves the given readings: one transaction, the files on stable storage before the
    // commit; -100 stored, -200 nothing stored (LastError tells why).
    qint16 GrabarLecturas(const PulledReadings& readings, const QString& pPath, const QByteArray& Archivo,
                          qint16 EliminarDuplicados);
    ReportRows GetRecords(const ReportFilter& filter, ClsTarjetas& oTjta);
    // Rows deleted, 0 on failure.
    qint32 Borrar(const QDate& pDesde, const QDate& pHasta);
    // How many readings Borrar would delete for those days; -1 when the database fails.
    qint64 Contar(const QDate& pDesde, const QDate& pHasta);
    bool existsInDatabase(const QByteArray& pDate, const QByteArray& pNumber, const QByteArray& pReloj);

    const QString& LastError() const { return m_error; }
    // After a successful save: something the operator should know that did not stop it.
    const QString& LastWarning() const { return m_warning; }
    // Error readings of the last save: those the collector marked and those whose tag
    // digits are no tag number.
    int Erroneas() const { return m_erroneas; }
    // The count the last download pulled against (its status), and how many it took.
    qint32 Anunciadas() const { return m_anunciadas; }
    qint32 Leidas() const { return m_leidas; }

    // When set, the collector file is replaced by this download's readings instead of
    // receiving them at its end; the old file stays until the download is stored.
    void SetReemplazar(bool on) { m_reemplazar = on; }

    static constexpr const char* kOpenedCollector = StoredPunch::kOpenedCollector;
    static constexpr char kNoLegajo[] = "XXXXXXXXXX";

Q_SIGNALS:
    void dowloading(int pReg, int pErr, int pTotal);
    void LecturasConError(int errorCount);
    void ErrorDeDescarga();
    void NoHayLecturas();
    void Grabando(int pCurr, int pTotal);

private:
    // `statement` over the readings of the days from `first` to `last`, prepared and bound.
    void prepareDays(DatabaseStatement& st, const QString& statement, const QDate& first, const QDate& last);
    // On a server: takes the lock of every collector the readings come from.
    void lockCollectors(const QList<QByteArray>& raw);
    // The reg row of a reading, its texts scrambled with a fresh key.
    static ReadingRow row(const QDate& fecha, const QByteArray& dow, const QByteArray& horaMinutos, bool resaltar,
                          bool novedad, const QByteArray& reloj, const QByteArray& lector, const QByteArray& tag,
                          const QByteArray& descripcion);

    DatabaseConnection& m_db;
    ClsKairon* m_engine = nullptr;
    const ClsCfgFile& m_settings;
    QString m_startFolder;
    QString m_error;
    QString m_warning;
    int m_erroneas = 0;
    qint32 m_anunciadas = 0;
    qint32 m_leidas = 0;
    bool m_reemplazar = false;
};
