#pragma once

#include <QDialog>

class ProcessState;
class QTreeWidget;

// The users: each add, edit and delete is written to the user table at once, and the list
// is read again from the table after it; Salir closes.
class FMEUsuario : public QDialog
{
    Q_OBJECT
public:
    explicit FMEUsuario(ProcessState& state, QWidget* parent = nullptr);
    ~FMEUsuario() override;

    QTreeWidget* LvUsr() const { return m_list; }
    // Whether a change was made while the list was open.
    bool Changed() const { return m_changed; }

    void FillList();

public Q_SLOTS:
    void cmdAgregar_Click();
    void cmdModificar_Click();
    void cmdBorrar_Click();
    void cmdSalir_Click();

private:
    // The position (the item's tag) of the selected user, or 0.
    qint16 selectedPosition() const;
    void select(qint16 position);
    void changed(const QByteArray& buttonCaption, qint16 position);
    void refuse(const QString& text);

    ProcessState& m_state;
    QTreeWidget* m_list;
    bool m_changed = false;
};
