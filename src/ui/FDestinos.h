#pragma once

#include "delivery/Destination.h"

#include <QDialog>

class ProcessState;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QTreeWidget;

// The systems the punches are handed on to (Administrador): the list with what waits for
// each, and Agregar / Modificar / Borrar / Probar. Secrets are named, never typed here.
class FDestinos : public QDialog
{
    Q_OBJECT
public:
    explicit FDestinos(ProcessState& state, QWidget* parent = nullptr);

    QTreeWidget* Lst() const { return m_list; }
    void Refrescar();

public Q_SLOTS:
    void Agregar();
    void Modificar();
    void Borrar();
    void Probar();

private:
    // The form of one destination; false when cancelled.
    bool edit(Destination* d, const QString& title);
    // Audits and writes; the reason on failure, shown.
    bool save(const Destination& d, const QString& action);
    const Destination* selected() const;

    ProcessState& m_state;
    QTreeWidget* m_list;
    QList<Destination> m_shown;
};

// The form of one destination, on its own so a test can fill it.
class FEDestino : public QDialog
{
    Q_OBJECT
public:
    FEDestino(const Destination& d, const QString& startFolder, QWidget* parent = nullptr);
    // The destination as the fields say, checked: empty when it can be saved.
    QString Read(Destination* d) const;
    void accept() override;

    QLineEdit* Nombre;
    QComboBox* Tipo;
    QLineEdit* Url;
    QLineEdit* Carpeta;
    QLineEdit* Credencial;
    QLineEdit* CredencialEnv;
    QComboBox* Campo;
    QCheckBox* Activo;

private:
    Destination m_base;
    QString m_startFolder;
};
