#include "Simulador.h"

Simulador::Simulador(const OpcionesSim& opciones, QObject* parent) : QObject(parent), mColector(opciones) {}
Simulador::~Simulador() = default;
bool Simulador::EscucharTcp(quint16, const QHostAddress&) { return false; }
bool Simulador::EscucharUdp(quint16, const QHostAddress&) { return false; }
QString Simulador::AbrirPty() { return {}; }
void Simulador::Cerrar() {}
qint64 Simulador::Pendientes() const { return 0; }
