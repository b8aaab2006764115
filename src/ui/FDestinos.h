#pragma once

#include "delivery/Destination.h"

#include <QDialog>

class BackgroundWork;
class ProcessState;
class QCheckBox;
class QPushButton;
class WaitLine;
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
    WaitLine* Espera() const { return m_wait; }
    // A destination is being tried.
    bool Probing() const;
    void Refrescar();

    enum Column { Nombre, Tipo, Activo, Direccion, Pendientes, Apartadas };

public Q_SLOTS:
    void Agregar();
    void Modificar();
    void Borrar();
    // Tries the selected destination on a thread of its own: the window stays live and
    // Cancelar ends the try.
    void Probar();

Q_SIGNALS:
    // A try ended and its answer was shown.
    void probeEnded();

protected:
    // Esc first ends a try under way.
    void reject() override;

private:
    // The form of one destination; false when cancelled.
    bool edit(Destination* d, const QString& title);
    // Audits and writes; the reason on failure, shown.
    bool save(const Destination& d, const QString& action);
    const Destination* selected() const;

    void setProbing(bool probing);

    ProcessState& m_state;
    QTreeWidget* m_list;
    QList<Destination> m_shown;
    QList<QPushButton*> m_buttons;
    BackgroundWork* m_work;
    WaitLine* m_wait;
    bool m_closeWhenDone = false;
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
