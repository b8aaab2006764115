#pragma once

#include <QDialog>

class ProcessState;
class QTreeWidget;

// The collectors of the registry: add, edit and delete them in memory; Salir writes the
// registry file, keeping what another program saved in it meanwhile (a collector both changed
// refuses the save and shows the other program's version). Closing with changes not written
// asks what to do with them.
class FMEDevices : public QDialog
{
    Q_OBJECT
public:
    explicit FMEDevices(ProcessState& state, QWidget* parent = nullptr);
    ~FMEDevices() override;

    QTreeWidget* Lst() const { return m_list; }
    // Changes made since the dialog opened or last wrote the file.
    bool Changed() const { return m_changed; }

    void RefreshList();

public Q_SLOTS:
    void cmdAgregar_Click();
    void cmdModificar_Click();
    void cmdBorrar_Click();
    void cmdSalir_Click();
    void reject() override;

private:
    // The position of the selected item, or 0.
    int selectedPosition() const;
    void select(int position);
    void changed(const QByteArray& buttonCaption, int position);
    // Writes the registry file; false (with the message shown) when it could not.
    bool save();

    ProcessState& m_state;
    QTreeWidget* m_list;
    bool m_changed = false;
};
