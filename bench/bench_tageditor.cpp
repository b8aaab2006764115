// The tag base editor over a base of 100,000 entries: opening it (load and list), sorting
// by each column, searching, and saving with "Salir". Runs offscreen.
#include "session/ProcessState.h"
#include "tags/ClsTarjetas.h"
#include "ui/FMETouchs.h"
#include "ui/TagBaseFilter.h"
#include "ui/TagBaseModel.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace

// Returns 1 when a fixture file cannot be written or the editor does not end as accepted, so a
// script can tell a broken run from a slow one.
int main(int argc, char** argv)
{
    // The platform plugin is picked while QApplication is constructed, so the variable must be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int kEntries = 100000;

    QTemporaryDir dir;
    // The trailing slash matters because file names are appended to this string directly.
    const QString folder = dir.path() + QLatin1Char('/');
    {
        QFile ini(folder + "quento.ini");
        if (!ini.open(QIODevice::WriteOnly)) return 1;
        ini.write("[COMMON]\r\nVERSION=2\r\nLONGTOUCH=4\r\n");
    }
    // A fixed seed repeats the same base on each run of a build, which keeps timings comparable.
    std::mt19937 rng(7);
    std::uniform_int_distribution<qint32> anyTag(1, 2147483647);
    const char* names[] = {"GOMEZ", "PEREZ", "DIAZ", "FERNANDEZ", "LOPEZ", "MARTINEZ", "SANCHEZ", "ROMERO"};
    QByteArray bytes;
    bytes.reserve(qsizetype(kEntries) * TagEntry::kRecordLengthV2);
    for (int i = 0; i < kEntries; ++i) {
        // Tag numbers are drawn independently, so a few may repeat: 100,000 draws from about 2.1
        // billion values give around two equal pairs.
        TagEntry e = TagEntry::Blank(double(anyTag(rng)));
        TagEntry::Fit(e.Descrip, QByteArray(names[rng() % 8]) + ", EMPLEADO " + QByteArray::number(i));
        TagEntry::Fit(e.Legajo, QByteArray::number(int(rng() % 900000)));
        e.Grupo = qint16(rng() % 100);
        e.Resaltar = qint16(rng() % 2);
        e.Novedad = qint16(rng() % 2);
        e.AppendRecord(bytes);
    }
    {
        // The inner block closes the file, which flushes it to disk before the editor loads it.
        QFile f(folder + "quento.tar");
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return 1;
    }

    ProcessState state(folder);
    state.Cfg.Longtag = 4;

    // The clock starts before construction and stops after the event loop has run, so loading,
    // listing and painting fall in one figure.
    auto t0 = Clock::now();
    FMETouchs d(state);
    d.show();
    QApplication::processEvents();
    const double open = Ms(Clock::now() - t0);
    std::printf("tag base editor, %d entries\n", d.Model()->rowCount());
    std::printf("open (load, list, first paint): %.1f ms\n", open);

    {
        // The list alone, without a view: what sorting itself costs.
        TagBaseModel alone(4);
        alone.SetEntries(d.Model()->Entries());
        for (int c = 0; c < TagBaseModel::ColumnCount; ++c) {
            t0 = Clock::now();
            alone.sort(c, Qt::AscendingOrder);
            std::printf("list alone, sort by column %d: %.1f ms\n", c, Ms(Clock::now() - t0));
        }
    }
    // Labels are looked up by column number, so this array needs at least ColumnCount names, in
    // the model's column order.
    const char* columns[] = {"Orden", "Descripcion", "Grupo", "Resaltar", "Novedad", "Legajo"};
    for (int c = 0; c < TagBaseModel::ColumnCount; ++c) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            t0 = Clock::now();
            d.Filter()->sort(c, order);
            // Processing events inside the timed span counts the repaint as well as the
            // reordering.
            QApplication::processEvents();
            std::printf("sort by %-11s %s: %.1f ms\n", columns[c], order == Qt::AscendingOrder ? "asc " : "desc",
                        Ms(Clock::now() - t0));
        }
    }
    for (const char* text : {"gomez", "12345", "gomez, empleado 9999"}) {
        t0 = Clock::now();
        d.Search()->setText(QString::fromLatin1(text));
        QApplication::processEvents();
        std::printf("search \"%s\": %.1f ms, %d rows shown\n", text, Ms(Clock::now() - t0), d.Filter()->rowCount());
    }
    // Clearing the search before the clock restarts keeps its cost out of the save figure.
    d.Search()->clear();

    t0 = Clock::now();
    d.mnuSalir_Click();
    // The count comes from the saved file at 102 bytes an entry: 10,200,000 bytes print as 100000.
    std::printf("Salir (save %d entries): %.1f ms\n", int(QFile(folder + "quento.tar").size() / 102),
                Ms(Clock::now() - t0));
    return d.result() == QDialog::Accepted ? 0 : 1;
}
