#pragma once

#include <QDialog>

class ProcessState;
class QTreeWidget;

// The users: add, edit and delete them in the store in memory; Salir writes the user table.
// Closing with changes not written asks what to do with them.
class FMEUsuario : public QDialog
{
    Q_OBJECT
public:
    explicit FMEUsuario(ProcessState& state, QWidget* parent = nullptr);
    ~FMEUsuario() override;

    QTreeWidget* LvUsr() const { return m_list; }
    bool Changed() const { return m_changed; }

    void FillList();

public Q_SLOTS:
    void cmdAgregar_Click();
    void cmdModificar_Click();
    void cmdBorrar_Click();
    void cmdSalir_Click();
    void reject() override;

private:
    // The position (the item's tag) of the selected user, or 0.
    qint16 selectedPosition() const;
    void select(qint16 position);
    void changed(const QByteArray& buttonCaption, qint16 position);
    bool save();
    void refuse(const QString& text);

    ProcessState& m_state;
    QTreeWidget* m_list;
    bool m_changed = false;
};
