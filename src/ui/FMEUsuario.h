#pragma once

#include "ui/ListEditor.h"

#include <memory>

class DatabaseChanges;

// The users: each add, edit and delete is written to the user table at once, and the list
// is read again from the table after it; Salir closes.
class FMEUsuario : public ListEditor
{
    Q_OBJECT
public:
    // How often the open list looks whether another program changed the users.
    static constexpr int kLookMs = 2000;

    explicit FMEUsuario(ProcessState& state, QWidget* parent = nullptr);
    ~FMEUsuario() override;

    QTreeWidget* LvUsr() const { return list(); }

    void FillList();

protected:
    void fill() override { FillList(); }
    int add() override;
    int modify(int position) override;
    bool mayDelete(int position) override;
    QString describe(const QTreeWidgetItem* item) const override;
    bool remove(int position) override;

private:
    std::unique_ptr<DatabaseChanges> m_changes;
};
