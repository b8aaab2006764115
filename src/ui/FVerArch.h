#pragma once

#include "app/FileStamp.h"
#include "db/DatabaseChanges.h"
#include "ui/DateBox.h"

#include "readings/ReportQuery.h"
#include "tags/ClsTarjetas.h"

#include <QDialog>

#include <memory>

class DiskWatch;
class ProcessState;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QTimeEdit;
class QTreeWidget;

// The readings report: lists the stored readings of a range of days and times, narrowed by
// collector, tag and marks, and saves, prints, exports or mails every one of them. The list
// shows at most the latest 5001; the other commands read all matching rows again, oldest
// first, straight from the database.
class FVerArch : public QDialog
{
    Q_OBJECT
public:
    explicit FVerArch(ProcessState& state, QWidget* parent = nullptr);
    ~FVerArch() override;

    DateBox* DTI() const { return m_desde; }
    DateBox* DTF() const { return m_hasta; }
    QTimeEdit* HI() const { return m_horaDesde; }
    QTimeEdit* HF() const { return m_horaHasta; }
    QCheckBox* ChkNovedad() const { return m_novedad; }
    QCheckBox* ChkResaltar() const { return m_resaltar; }
    QComboBox* CmbNumero() const { return m_numero; }
    QLineEdit* TxtTouch() const { return m_touch; }
    QTreeWidget* Lv() const { return m_list; }
    QLabel* TTotal() const { return m_total; }
    // The line that says what the last save, print or export wrote.
    QLabel* Mensaje() const { return m_mensaje; }
    // The printer the print dialog sets up and the print commands use.
    QPrinter& Printer() const { return *m_printer; }

    // Lists again what the list shows when another program changed the readings or the tag
    // base since (the filter that was listed, not what the fields hold now; the selected row
    // and the order kept). Silent: a failure waits for the next Refrescar.
    void LookAtDisk();

public Q_SLOTS:
    void mnuRefrescar_Click();
    void mnuGuardar_Click();
    void mnuImprimir_Click();
    void mnuVistaPrevia_Click();
    void mnuPdf_Click();
    void mnuCsv_Click();
    void mnuMail_Click();
    void mnuSalir_Click();

private:
    bool readFilter(ReportFilter* filter);
    // Lists the rows of `filter`; `quiet`: only when they differ from the list, and no message.
    void list(const ReportFilter& filter, bool quiet);
    void loadTags();
    void sortBy(int column);
    // Every row of the listed filter on the printer, in the list's order; false (and said) on
    // a failure. `rows` counts them.
    bool printTo(QPrinter& printer, qint64* rows = nullptr);
    // Says on the message line how many rows went where, and in what order: `participle` in
    // the feminine singular ("guardada"), `where` after it (" en …").
    void written(qint64 rows, const QString& participle, const QString& where);
    void exportTo(const QString& title, const QString& suffix, const QString& filter, int format);
    void failed(const QString& text);
    // True (and said) when `path` is one of the program's own files; otherwise `target` is
    // where it is to be written (the path resolved as the system resolves it).
    bool refused(const QString& path, QString* target);

    ProcessState& m_state;
    ClsTarjetas m_tags;
    ReportFilter m_listed; // the filter of the rows in the list: what the commands write
    std::unique_ptr<QPrinter> m_printer;
    bool m_hasListed = false;
    QList<QStringList> m_shown; // the listed rows' texts, in the order read
    DiskWatch* m_diskWatch = nullptr;
    DatabaseChanges m_changes;
    FileStamp m_tagsStamp;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;

    DateBox* m_desde;
    DateBox* m_hasta;
    QTimeEdit* m_horaDesde;
    QTimeEdit* m_horaHasta;
    QCheckBox* m_novedad;
    QCheckBox* m_resaltar;
    QComboBox* m_numero;
    QLineEdit* m_touch;
    QTreeWidget* m_list;
    QLabel* m_total;
    QLabel* m_mensaje;
};
