#include "ArchivoLecturas.h"

namespace ArchivoLecturas {

QList<LecturaSim> Analizar(const QByteArray&, QString*) { return {}; }
bool Cargar(const QString&, QList<LecturaSim>*, QString*) { return false; }
QByteArray Escribir(const QList<LecturaSim>&) { return {}; }

} // namespace ArchivoLecturas
