#include "ColectorSim.h"

ColectorSim::ColectorSim(const OpcionesSim& opciones) : mOpciones(opciones) {}
QList<QByteArray> ColectorSim::Recibir(const QByteArray&) { return {}; }
bool ColectorSim::TomarCorte() { return false; }
void ColectorSim::ReiniciarEnlace() {}
quint8 ColectorSim::Checksum(const QByteArray&) { return 0; }
QByteArray ColectorSim::TramaRespuesta(const QByteArray&) const { return {}; }
QByteArray ColectorSim::TramaLectura(const LecturaSim&) const { return {}; }
QByteArray ColectorSim::TramaFinLecturas() const { return {}; }
void ColectorSim::CargarLecturas(const QList<LecturaSim>& l) { mLecturas = l; }
void ColectorSim::Generar(int, double, quint32) {}
QDateTime ColectorSim::Reloj() const { return {}; }
void ColectorSim::FijarReloj(const QDateTime&) {}
