#pragma once

#include "hours/WorkedHours.h"
#include "tags/ClsTarjetas.h"

#include <QDialog>

#include <memory>

class DateBox;
class ProcessState;
class QLabel;
class QLineEdit;
class QPrinter;
class QTreeWidget;

// The worked hours: the punches of each person of a range of work days paired into entries
// and exits, a row per person and day and a total row per person, under the rules of the
// settings. Prints, and saves as PDF or CSV, what the list shows.
class FHoras : public QDialog
{
    Q_OBJECT
public:
    explicit FHoras(ProcessState& state, QWidget* parent = nullptr);
    ~FHoras() override;

    DateBox* Desde() const { return m_desde; }
    DateBox* Hasta() const { return m_hasta; }
    QLineEdit* TxtTag() const { return m_tag; }
    QLineEdit* TxtLegajo() const { return m_legajo; }
    QTreeWidget* Lv() const { return m_list; }
    QLabel* Totales() const { return m_totales; }
    // The line that says what the last print or export wrote.
    QLabel* Mensaje() const { return m_mensaje; }
    QPrinter& Printer() const { return *m_printer; }
    const HoursResult& Listed() const { return m_result; }

public Q_SLOTS:
    void mnuRefrescar_Click();
    void mnuImprimir_Click();
    void mnuVistaPrevia_Click();
    void mnuPdf_Click();
    void mnuCsv_Click();
    void mnuSalir_Click();

private:
    bool readFilter(HoursFilter* filter);
    void listResult(const HoursResult& result);
    bool printTo(QPrinter& printer);
    void exportTo(const QString& title, const QString& suffix, const QString& filter, int format);
    void failed(const QString& text);

    ProcessState& m_state;
    ClsTarjetas m_tags;
    HoursResult m_result;
    bool m_hasListed = false;
    std::unique_ptr<QPrinter> m_printer;

    DateBox* m_desde;
    DateBox* m_hasta;
    QLineEdit* m_tag;
    QLineEdit* m_legajo;
    QTreeWidget* m_list;
    QLabel* m_totales;
    QLabel* m_mensaje;
};
