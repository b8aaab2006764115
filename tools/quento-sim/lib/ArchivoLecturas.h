#pragma once

#include "LecturaSim.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The readings file of the simulator: one reading per line, "MMDDhhmm LECTOR TARJETA",
// fields separated by spaces or tabs, an optional fourth field "anulada" (model 6 marks
// the reading invalid); blank lines and lines starting with '#' are skipped. Fields are
// kept as written, so invalid dates or tags reach the host unchanged.
namespace ArchivoLecturas {

QList<LecturaSim> Analizar(const QByteArray& texto, QString* error = nullptr);
bool Cargar(const QString& ruta, QList<LecturaSim>* lecturas, QString* error = nullptr);
QByteArray Escribir(const QList<LecturaSim>& lecturas);

} // namespace ArchivoLecturas
