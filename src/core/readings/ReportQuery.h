#pragma once

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QTime>

#include <memory>
#include <vector>

class ClsCfgFile;
class ClsTarjetas;
class DatabaseConnection;
class DatabaseStatement;

// One row of the readings report.
struct ReportRow
{
    QByteArray Fecha; // formatted with the date pattern of the settings
    QByteArray Hora;  // "HH:MM"
    QByteArray Reloj;
    QByteArray Tag;
    QByteArray Descripcion;
    QByteArray Legajo;  // the employee number in the tag base, empty when the tag is not there
    QByteArray Momento; // "yyyyMMddHHmm", restored with the date and time: what the rows sort by
    bool Bold = false;
    bool Red = false;
};

// What the report list gets: at most the last rows yielded (oldest first), and how many matched.
struct ReportRows
{
    QList<ReportRow> Rows;
    bool TooMany = false; // more than 5000 matched: the list shows only the latest
    qint64 Total = 0;     // every matching row, also those left out
    QString Error;        // not empty when reading the rows failed; Rows holds those read before
};

struct ReportFilter
{
    QDate Desde;
    QDate Hasta;
    QTime HoraInicial{0, 0};
    QTime HoraFinal{23, 59};
    bool Novedad = false;
    bool Resaltar = false;
    QByteArray Identificacion = "Todos"; // a collector id, or "Todos"
    QByteArray Tag;                      // a stored tag text (see TagText), empty: every tag
    // The order of the rows as the list shows them once sorted by a column: the column (0
    // date, 1 time, 2 collector, 3 tag, 4 description; -1 unsorted: by moment) and its
    // direction. Rows of the same text follow by moment, as the list keeps them.
    int SortColumn = -1;
    bool SortDescending = false;

    // The tag text a typed tag number stands for: hexadecimal digits only, upper case, zeros in
    // front up to `digits` ("a2b" is 0A2B with 4 digits). False for anything else, or for more
    // digits than a tag has.
    static bool TagText(const QString& typed, int digits, QByteArray* out);
};

// The stored readings that match a filter, restored from their scrambled columns one at a
// time, oldest first (by moment, then tag) or in the filter's sort order, with no limit:
// saving, printing and exporting walk every row without holding them all (a sort by
// description, which the database cannot see through the scrambling, holds two numbers a
// row). Failures raise DatabaseError or ReadingError.
class ReportQuery
{
public:
    ReportQuery(DatabaseConnection& db, const ClsCfgFile& settings, ClsTarjetas& tags);
    ~ReportQuery();

    // Runs the query; `newestFirst` and `limit` (0: none) serve the list, which keeps the latest.
    void Start(const ReportFilter& filter, bool newestFirst = false, int limit = 0);
    // The next row; false once no row is left.
    bool Next(ReportRow* row);
    void Close();
    // How many rows match.
    qint64 Count(const ReportFilter& filter);

    // The last `keep` rows (oldest first) and the count of all, for the report list; TooMany
    // once more than keep - 1 match, as the list tells it. Errors are caught into the result.
    ReportRows Latest(const ReportFilter& filter, int keep);

private:
    QString where(const ReportFilter& filter, QList<QByteArray>* params) const;
    std::unique_ptr<DatabaseStatement> select(const QString& sql, const QList<QByteArray>& params) const;
    bool read(DatabaseStatement& st, ReportRow* row, qint64* rowId);
    void orderByDescription(const ReportFilter& filter);
    bool nextByDescription(ReportRow* row);

    DatabaseConnection& m_db;
    const ClsCfgFile& m_settings;
    ClsTarjetas& m_tags;
    std::unique_ptr<DatabaseStatement> m_st;
    // A sort by description: every row's id in the order to give them, and the rows read
    // ahead from it a batch at a time.
    std::vector<qint64> m_order;
    std::size_t m_next = 0;
    QHash<qint64, ReportRow> m_batch;
    QList<int> m_columns; // positions of the columns read, found at the first row of a walk
    // The last stored date read, and the two texts made of it.
    QByteArray m_lastFec;
    QByteArray m_lastFecha;
    QByteArray m_lastDay;
};
