#include "db/DatabaseBulkInsert.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"

namespace {

// An element of a text array, quoted: only the backslash and the double quote need a
// backslash before them inside the quotes.
void appendQuoted(QByteArray& array, const QByteArray& value)
{
    array += '"';
    for (const char c : value) {
        if (c == '\\' || c == '"') array += '\\';
        array += c;
    }
    array += '"';
}

} // namespace

DatabaseBulkInsert::DatabaseBulkInsert(DatabaseConnection& db, const QString& table, const QStringList& columns,
                                       const QList<qint16>& types)
    : m_db(db), m_types(types)
{
    if (columns.isEmpty() || columns.size() != types.size())
        throw DatabaseError(QStringLiteral("Columnas inválidas para insertar en %1").arg(table));
    QStringList sources;
    for (const qint16 type : types) {
        if (type != DatabaseStatement::Integer && type != DatabaseStatement::Text)
            throw DatabaseError(QStringLiteral("Tipo de valor desconocido: %1").arg(type));
        sources << (type == DatabaseStatement::Integer ? QStringLiteral("?::bigint[]") : QStringLiteral("?::text[]"));
    }
    const QString head = QStringLiteral("INSERT INTO %1(%2) ").arg(table, columns.join(QLatin1Char(',')));
    if (m_db.IsServer()) {
        // unnest of several arrays yields their n-th elements as the n-th row, in order.
        m_sql = head + QStringLiteral("SELECT * FROM unnest(%1);").arg(sources.join(QLatin1Char(',')));
    } else {
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i) marks << QStringLiteral("?");
        m_sql = head + QStringLiteral("VALUES(%1);").arg(marks.join(QLatin1Char(',')));
    }
    Clear();
}

DatabaseBulkInsert::~DatabaseBulkInsert() = default;

void DatabaseBulkInsert::Clear()
{
    const int n = int(m_types.size());
    m_arrays = QList<QByteArray>(n);
    m_texts = QList<QList<QByteArray>>(n);
    m_numbers = QList<QList<qint64>>(n);
    m_column = 0;
    m_rows = 0;
}

void DatabaseBulkInsert::AddText(const QByteArray& value)
{
    if (m_column >= m_types.size() || m_types[m_column] != DatabaseStatement::Text)
        throw DatabaseError(QStringLiteral("Valor de texto fuera de lugar en la columna %1").arg(m_column + 1));
    if (m_db.IsServer()) {
        QByteArray& array = m_arrays[m_column];
        array += m_rows == 0 ? '{' : ',';
        appendQuoted(array, value);
    } else {
        m_texts[m_column].append(value);
    }
    ++m_column;
}

void DatabaseBulkInsert::AddInteger(qint64 value)
{
    if (m_column >= m_types.size() || m_types[m_column] != DatabaseStatement::Integer)
        throw DatabaseError(QStringLiteral("Valor entero fuera de lugar en la columna %1").arg(m_column + 1));
    if (m_db.IsServer()) {
        QByteArray& array = m_arrays[m_column];
        array += m_rows == 0 ? '{' : ',';
        array += QByteArray::number(value);
    } else {
        m_numbers[m_column].append(value);
    }
    ++m_column;
}

void DatabaseBulkInsert::EndRow()
{
    if (m_column != m_types.size())
        throw DatabaseError(QStringLiteral("Fila incompleta: %1 de %2 valores").arg(m_column).arg(m_types.size()));
    m_column = 0;
    ++m_rows;
}

void DatabaseBulkInsert::Run()
{
    if (m_column != 0) throw DatabaseError(QStringLiteral("Fila incompleta al insertar"));
    if (m_rows == 0) return;
    if (!m_st) {
        m_st = std::make_unique<DatabaseStatement>();
        m_st->Attach(m_db);
        m_st->Prepare(m_sql);
    }
    const qsizetype columns = m_types.size();
    if (m_db.IsServer()) {
        m_st->Reset();
        for (qsizetype c = 0; c < columns; ++c) m_st->Bind(qint16(c + 1), m_arrays[c] + '}', DatabaseStatement::Text);
        m_st->Step();
        m_st->Reset();
    } else {
        for (int r = 0; r < m_rows; ++r) {
            m_st->Reset();
            for (qsizetype c = 0; c < columns; ++c) {
                if (m_types[c] == DatabaseStatement::Integer)
                    m_st->Bind(qint16(c + 1), m_numbers[c].at(r), DatabaseStatement::Integer);
                else
                    m_st->Bind(qint16(c + 1), m_texts[c].at(r), DatabaseStatement::Text);
            }
            m_st->Step();
        }
        m_st->Reset();
    }
    Clear();
}
