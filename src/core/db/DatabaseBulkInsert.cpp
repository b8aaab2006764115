/*
 * Gathers rows value by value and inserts them together. Callers add each row's values in column
 * order, close it with EndRow, and call Run, which sends what was gathered and empties the store
 * for the next batch. A Form, chosen once by the kind of database, hides the difference: a server
 * gets one statement with an array per column, a database file gets one prepared insert run for
 * each row. Values out of place throw a DatabaseError as they are added, before anything is sent.
 */
#include "db/DatabaseBulkInsert.h"

#include "db/DatabaseConnection.h"
#include "db/DatabaseError.h"

// Columns and rows count from 0 here, while statement parameters count from 1. Clear must run
// before the first value, since it sizes the per-column stores that Text and Integer index.
class DatabaseBulkInsert::Form
{
public:
    virtual ~Form() = default;
    // The INSERT after "INSERT INTO table(columns) ", for `sources` ("?::text[]" and so on).
    virtual QString Values(const QStringList& sources) const = 0;
    virtual void Text(int column, int row, const QByteArray& value) = 0;
    virtual void Integer(int column, int row, qint64 value) = 0;
    // Runs the statement for the `rows` rows gathered.
    virtual void Send(DatabaseStatement& st, const QList<qint16>& types, int rows) = 0;
    virtual void Clear(qsizetype columns) = 0;
};

namespace {

// A server's form: each column an array literal, the rows the arrays' elements in order.
class ArrayForm : public DatabaseBulkInsert::Form
{
public:
    // A number and a text column give "SELECT * FROM unnest(?::bigint[],?::text[]);". The
    // parameter count depends on the columns, not on the rows.
    QString Values(const QStringList& sources) const override
    {
        // unnest of several arrays yields their n-th elements as the n-th row, in order.
        return QStringLiteral("SELECT * FROM unnest(%1);").arg(sources.join(QLatin1Char(',')));
    }
    void Text(int column, int row, const QByteArray& value) override
    {
        // Quoted: only the backslash and the double quote need a backslash before them.
        QByteArray& array = element(column, row);
        // The quotes also keep commas, braces, empty texts and the word NULL from being read as
        // array syntax. A value a"b is stored as "a\"b".
        array += '"';
        for (const char c : value) {
            if (c == '\\' || c == '"') array += '\\';
            array += c;
        }
        array += '"';
    }
    void Integer(int column, int row, qint64 value) override
    {
        element(column, row) += QByteArray::number(value);
    }
    void Send(DatabaseStatement& st, const QList<qint16>&, int) override
    {
        st.Reset();
        // The closing brace goes onto the bound text only. At least one row is needed, or the
        // literal would lack its opening brace; Run returns early when there is none.
        for (qsizetype c = 0; c < m_arrays.size(); ++c)
            st.Bind(qint16(c + 1), m_arrays[c] + '}', DatabaseStatement::Text);
        st.Step();
        st.Reset();
    }
    void Clear(qsizetype columns) override { m_arrays = QList<QByteArray>(columns); }

private:
    // The column's array, opened or continued for one more element.
    QByteArray& element(int column, int row)
    {
        QByteArray& array = m_arrays[column];
        // Row 0 opens the literal and later rows continue it: 5 and then 6 give "{5,6".
        array += row == 0 ? '{' : ',';
        return array;
    }

    QList<QByteArray> m_arrays;
};

// The file's form: the values kept by column, then one prepared insert per row.
class RowForm : public DatabaseBulkInsert::Form
{
public:
    QString Values(const QStringList& sources) const override
    {
        QStringList marks;
        // Only the number of sources matters here; their array casts belong to the server's form.
        for (qsizetype i = 0; i < sources.size(); ++i)
            marks << QStringLiteral("?");
        return QStringLiteral("VALUES(%1);").arg(marks.join(QLatin1Char(',')));
    }
    // The row number is not needed: EndRow refuses incomplete rows, so a value's position in its
    // column's list is its row.
    void Text(int column, int, const QByteArray& value) override { m_texts[column].append(value); }
    void Integer(int column, int, qint64 value) override { m_numbers[column].append(value); }
    void Send(DatabaseStatement& st, const QList<qint16>& types, int rows) override
    {
        for (int r = 0; r < rows; ++r) {
            st.Reset();
            for (qsizetype c = 0; c < types.size(); ++c) {
                // The type picks the list to read, as a column fills only one of the two; the
                // other stays empty and must not be indexed.
                if (types[c] == DatabaseStatement::Integer)
                    st.Bind(qint16(c + 1), m_numbers[c].at(r), DatabaseStatement::Integer);
                else
                    st.Bind(qint16(c + 1), m_texts[c].at(r), DatabaseStatement::Text);
            }
            st.Step();
        }
        st.Reset();
    }
    void Clear(qsizetype columns) override
    {
        // Both lists get every column, so the column number serves as index in either.
        m_texts = QList<QList<QByteArray>>(columns);
        m_numbers = QList<QList<qint64>>(columns);
    }

private:
    QList<QList<QByteArray>> m_texts;
    QList<QList<qint64>> m_numbers;
};

} // namespace

DatabaseBulkInsert::DatabaseBulkInsert(DatabaseConnection& db, const QString& table,
                                       const QStringList& columns, const QList<qint16>& types)
    : m_db(db), m_types(types)
{
    // Table and column names become part of the SQL text, so they have to be valid there as
    // written; only values are bound.
    if (columns.isEmpty() || columns.size() != types.size())
        throw DatabaseError(QStringLiteral("Columnas inválidas para insertar en %1").arg(table));
    QStringList sources;
    for (const qint16 type : types) {
        // Refusing other types here lets RowForm treat whatever is not Integer as Text.
        if (type != DatabaseStatement::Integer && type != DatabaseStatement::Text)
            throw DatabaseError(QStringLiteral("Tipo de valor desconocido: %1").arg(type));
        sources << (type == DatabaseStatement::Integer ? QStringLiteral("?::bigint[]")
                                                       : QStringLiteral("?::text[]"));
    }
    // The form comes before the SQL text, which ends with that form's own clause.
    if (m_db.IsServer())
        m_form = std::make_unique<ArrayForm>();
    else
        m_form = std::make_unique<RowForm>();
    m_sql = QStringLiteral("INSERT INTO %1(%2) ").arg(table, columns.join(QLatin1Char(','))) +
            m_form->Values(sources);
    Clear();
}

// Defined here, where Form is a complete type, as unique_ptr needs in order to delete it.
DatabaseBulkInsert::~DatabaseBulkInsert() = default;

void DatabaseBulkInsert::Clear()
{
    m_form->Clear(m_types.size());
    m_column = 0;
    m_rows = 0;
}

void DatabaseBulkInsert::expect(qint16 type, const char* what) const
{
    // With types Integer, Text, a row that starts with AddText fails at column 1, and a third
    // value fails for lack of a column. The callers check before they store or advance, so a
    // refused value changes nothing.
    if (m_column >= m_types.size() || m_types[m_column] != type)
        throw DatabaseError(QStringLiteral("Valor %1 fuera de lugar en la columna %2")
                                .arg(QLatin1String(what))
                                .arg(m_column + 1));
}

void DatabaseBulkInsert::AddText(const QByteArray& value)
{
    expect(DatabaseStatement::Text, "de texto");
    m_form->Text(m_column++, m_rows, value);
}

void DatabaseBulkInsert::AddInteger(qint64 value)
{
    expect(DatabaseStatement::Integer, "entero");
    m_form->Integer(m_column++, m_rows, value);
}

void DatabaseBulkInsert::EndRow()
{
    // A short row would shift the later values of the missing columns up by one and mix rows.
    if (m_column != m_types.size())
        throw DatabaseError(
            QStringLiteral("Fila incompleta: %1 de %2 valores").arg(m_column).arg(m_types.size()));
    m_column = 0;
    ++m_rows;
}

void DatabaseBulkInsert::Run()
{
    if (m_column != 0) throw DatabaseError(QStringLiteral("Fila incompleta al insertar"));
    if (m_rows == 0) return;
    // Prepared at the first Run and reused afterwards: the SQL is the same for any number of rows.
    if (!m_st) {
        m_st = std::make_unique<DatabaseStatement>();
        m_st->Attach(m_db);
        m_st->Prepare(m_sql);
    }
    m_form->Send(*m_st, m_types, m_rows);
    // Reached only when Send returns normally; if it throws, the gathered rows are still held.
    Clear();
}
