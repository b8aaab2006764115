#pragma once

#include <QDialog>

class FMETouchs;
class QCheckBox;
class QLineEdit;
class QPushButton;

// "Usuario": the form of one tag base entry, for a new entry (it then stays open for the
// next one) or for the entry selected in the list. Its Operation is the list's tag base
// object's: 0 new, 1 change, and -1 after Cancel.
class FETouch : public QDialog
{
    Q_OBJECT
public:
    explicit FETouch(FMETouchs& list);

    // Entries added (new entries) or changed (a change confirmed) while the form was open.
    int Changes() const { return m_changes; }

    QLineEdit* Touch() const { return m_touch; }
    QLineEdit* Descrip() const { return m_descrip; }
    QLineEdit* TxtGrupo() const { return m_grupo; }
    QLineEdit* TxtLega() const { return m_legajo; }
    QCheckBox* ChkResaltar() const { return m_resaltar; }
    QCheckBox* ChkNovedad() const { return m_novedad; }

public Q_SLOTS:
    void mnuAceptar_Click();
    void mnuCancelar_Click();

protected:
    void reject() override;

private:
    void refuse(const QString& text);

    FMETouchs& m_list;
    int m_row = -1; // the list row being changed
    int m_changes = 0;
    QLineEdit* m_touch;
    QLineEdit* m_descrip;
    QLineEdit* m_grupo;
    QLineEdit* m_legajo;
    QCheckBox* m_resaltar;
    QCheckBox* m_novedad;
    QPushButton* m_aceptar;
    QPushButton* m_cancelar;
};
