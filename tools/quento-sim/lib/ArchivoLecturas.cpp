/*
 * Turns the text of a readings file into a list and back, stopping at the first line that does not
 * fit. Cargar() reads the file and leaves the parsing to Analizar().
 */
#include "ArchivoLecturas.h"

#include <QFile>

namespace ArchivoLecturas {

QList<LecturaSim> Analizar(const QByteArray& texto, QString* error)
{
    QList<LecturaSim> lecturas;
    int numero = 0;
    for (const QByteArray& linea : texto.split('\n')) {
        // Skipped lines count too, so the number in the error is the line's place in the file.
        ++numero;
        const QByteArray limpia = linea.simplified();
        if (limpia.isEmpty() || limpia.startsWith('#')) continue;
        const QList<QByteArray> campos = limpia.split(' ');
        // "anulada" is accepted in upper or lower case; another fourth word is an error.
        const bool anulada = campos.size() == 4 && campos.at(3).toLower() == "anulada";
        if (campos.size() < 3 || (campos.size() == 4 && !anulada) || campos.size() > 4) {
            if (error)
                *error =
                    QStringLiteral("línea %1: se esperaba \"MMDDhhmm LECTOR TARJETA [anulada]\"").arg(numero);
            return {};
        }
        lecturas.append(LecturaSim{campos.at(0), campos.at(1), campos.at(2), anulada});
    }
    if (error) error->clear();
    return lecturas;
}

bool Cargar(const QString& ruta, QList<LecturaSim>* lecturas, QString* error)
{
    QFile archivo(ruta);
    if (!archivo.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("no se puede abrir %1: %2").arg(ruta, archivo.errorString());
        return false;
    }
    // An empty list is a valid result, so failure is told by this text and not by the list. A file
    // that cannot be opened leaves *lecturas untouched.
    QString motivo;
    *lecturas = Analizar(archivo.readAll(), &motivo);
    if (error) *error = motivo.isEmpty() ? QString() : QStringLiteral("%1: %2").arg(ruta, motivo);
    return motivo.isEmpty();
}

QByteArray Escribir(const QList<LecturaSim>& lecturas)
{
    QByteArray texto;
    for (const LecturaSim& l : lecturas) {
        texto += l.momento + ' ' + l.lector + ' ' + l.tarjeta;
        if (l.anulada) texto += " anulada";
        texto += '\n';
    }
    return texto;
}

} // namespace ArchivoLecturas
