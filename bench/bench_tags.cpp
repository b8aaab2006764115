// Tag base with 100,000 records: load time, and the mean FindRecord time beside a plain
// walk of the table, both over the same queries.
#include "tags/ClsTarjetas.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Builds the bytes of one version 2 record, with the other fields derived from n: n = 7 gives
// "Empleado 7", Legajo 100007 and Grupo 7, while n = 57 falls in Grupo 7 again.
QByteArray Record(double tag, int n)
{
    TagEntry e;
    e.Version = 2;
    e.Tarjeta = tag;
    TagEntry::Fit(e.Descrip, "Empleado " + QByteArray::number(n));
    TagEntry::Fit(e.Legajo, QByteArray::number(100000 + n));
    TagEntry::Fit(e.Reservado1, {});
    TagEntry::Fit(e.Reservado2, {});
    e.Grupo = qint16(n % 50);
    QByteArray out;
    e.AppendRecord(out);
    return out;
}

} // namespace

int main()
{
    constexpr int kRecords = 100000;
    constexpr int kLoads = 10;
    constexpr int kQueries = 1000000;
    constexpr int kLinearQueries = 2000;

    QTemporaryDir dir;
    const QString file = dir.filePath("quento.tar");

    // Distinct random tag numbers in the full range, none 0.
    std::mt19937 rng(12345);
    // Starting at 1 keeps 0 out of the tags, and the upper end is the largest signed 32-bit value.
    std::uniform_int_distribution<qint32> anyTag(1, 2147483647);
    std::vector<double> tags;
    tags.reserve(kRecords);
    {
        std::vector<qint32> raw;
        while (int(raw.size()) < kRecords) raw.push_back(anyTag(rng));
        // Sorting comes first because std::unique drops only adjacent repeats. It also leaves the
        // largest value last, so topping up with back() + 1 adds numbers not yet present.
        std::sort(raw.begin(), raw.end());
        raw.erase(std::unique(raw.begin(), raw.end()), raw.end());
        while (int(raw.size()) < kRecords) raw.push_back(raw.back() + 1);
        // Undoes the sort, so a record's position says nothing about the size of its tag.
        std::shuffle(raw.begin(), raw.end(), rng);
        for (const qint32 t : raw) tags.push_back(double(t));
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(kRecords) * TagEntry::kRecordLengthV2);
    for (int i = 0; i < kRecords; ++i) bytes += Record(tags[std::size_t(i)], i);
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }

    ClsTarjetas base;
    // The path has to be set before the first load.
    base.Iniciar(file);
    // The starting value is far above a real load time, so the first pass replaces it.
    double best = 1e9, total = 0;
    for (int i = 0; i < kLoads; ++i) {
        const auto t0 = Clock::now();
        base.CargarTarjetas();
        const double s = Seconds(Clock::now() - t0);
        best = std::min(best, s);
        total += s;
    }
    // The table should report one entry more than the file has records, 100001 here, because
    // loading ends it with an entry whose tag is 0, as fuzz_tags.cpp checks.
    std::printf("tag base: %d records, %lld bytes, %zu table entries\n", kRecords, qint64(bytes.size()),
                ClsTarjetas::Table().size());
    std::printf("CargarTarjetas: best %.2f ms, mean %.2f ms over %d loads\n", best * 1e3, total / kLoads * 1e3, kLoads);

    // Half the queries hit (anywhere in the table), half miss.
    std::vector<double> queries(kQueries);
    std::uniform_int_distribution<int> anyIndex(0, kRecords - 1);
    // Even positions take a stored tag and odd ones a negative number, which cannot match because
    // stored tags start at 1.
    for (int i = 0; i < kQueries; ++i)
        queries[std::size_t(i)] = (i % 2 == 0) ? tags[std::size_t(anyIndex(rng))] : -double(anyTag(rng));

    long found = 0;
    auto t0 = Clock::now();
    // Adding up the results and printing them keeps the compiler from discarding the searches;
    // 500000 hits are expected.
    for (const double q : queries) found += base.FindRecord(q);
    const double indexed = Seconds(Clock::now() - t0) / kQueries;

    long linearFound = 0;
    long agree = 0;
    t0 = Clock::now();
    // The walk gets only the first 2000 queries because its cost grows with the table. Hits and
    // misses alternate, so this prefix is half hits too, 1000 of them.
    for (int i = 0; i < kLinearQueries; ++i) linearFound += ClsTarjetas::LinearIndexOf(queries[std::size_t(i)]) >= 0 ? 1 : 0;
    const double linear = Seconds(Clock::now() - t0) / kLinearQueries;
    // The comparison runs outside both timed spans, so it does not add to either mean.
    for (int i = 0; i < kLinearQueries; ++i)
        agree += ClsTarjetas::LinearIndexOf(queries[std::size_t(i)]) == ClsTarjetas::IndexOf(queries[std::size_t(i)]) ? 1 : 0;

    std::printf("FindRecord (index): mean %.1f ns over %d queries, %ld found\n", indexed * 1e9, kQueries, found);
    std::printf("linear scan:        mean %.1f us over %d queries, %ld found\n", linear * 1e6, kLinearQueries, linearFound);
    // Both means are in seconds per query here, so their ratio needs no unit conversion.
    std::printf("index and scan agree on %ld of %d queries; speed-up %.0fx\n", agree, kLinearQueries, linear / indexed);
    return agree == kLinearQueries ? 0 : 1;
}
