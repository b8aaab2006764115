#pragma once

#include "ui/ListEditor.h"

// The collectors of the registry: add, edit and delete them in memory; Salir writes the
// registry file, keeping what another program saved in it meanwhile (a collector both changed
// refuses the save and shows the other program's version). Closing with changes not written
// asks what to do with them.
class FMEDevices : public ListEditor
{
    Q_OBJECT
public:
    explicit FMEDevices(ProcessState& state, QWidget* parent = nullptr);
    ~FMEDevices() override;

    QTreeWidget* Lst() const { return list(); }

    void RefreshList();

public Q_SLOTS:
    void cmdSalir_Click() override;
    void reject() override;

protected:
    void fill() override { RefreshList(); }
    int add() override;
    int modify(int position) override;
    QString describe(const QTreeWidgetItem* item) const override;
    bool remove(int position) override;

private:
    // Writes the registry file; false (with the message shown) when it could not.
    bool save();
};
