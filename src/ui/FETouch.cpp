/*
 * Fills a form from one entry of the tag base, checks what was typed and puts the result back into
 * the list's model. The constructor settles between adding and changing from the list's Operation
 * and selected row, and accept reads Operation again to choose between Add and Replace. TagForm
 * checks the fields and builds the entry, while the searches for a repeated tag or legajo run here
 * against the model. Entries go into the model as they are accepted, so a Cancel after several
 * additions closes the form without taking them back.
 */
#include "ui/FETouch.h"

#include "app/Ansi.h"
#include "session/ProcessState.h"
#include "tags/ClsTarjetas.h"
#include "tags/TagForm.h"
#include "ui/DialogParts.h"
#include "ui/FMETouchs.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"
#include "ui/TagBaseModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The limit counts characters; QLineEdit cuts whatever goes beyond it, including text set by code.
QLineEdit* field(const char* name, int limit, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setMaxLength(limit);
    return e;
}

} // namespace

FETouch::FETouch(FMETouchs& list) : QDialog(&list), m_list(list)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setObjectName(QStringLiteral("FETouch"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Usuario"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QStringLiteral("Usuario")));

    // At least one digit, so that a configured length of 0 still leaves a box that can be typed
    // in.
    const int digits = qMax<int>(1, m_list.State().Cfg.Longtag);
    m_touch = field("Touch", digits, this);
    m_descrip = field("Descrip", TagEntry::kDescripWidth, this);
    m_grupo = field("TxtGrupo", 3, this);
    m_legajo = field("TxtLega", TagEntry::kLegajoWidth, this);
    m_resaltar = new QCheckBox(QStringLiteral("Resaltar"), this);
    m_resaltar->setObjectName(QStringLiteral("ChkResaltar"));
    m_novedad = new QCheckBox(QStringLiteral("Novedad"), this);
    m_novedad->setObjectName(QStringLiteral("ChkNovedad"));
    m_descrip->setMinimumWidth(300);

    auto* grid = new QGridLayout;
    const std::pair<const char*, QWidget*> rows[] = {{"Tag", m_touch},
                                                     {"Descripción", m_descrip},
                                                     {"Grupo", m_grupo},
                                                     {"Legajo", m_legajo}};
    int r = 0;
    for (const auto& [caption, w] : rows) {
        auto* l = new QLabel(QString::fromUtf8(caption), this);
        l->setBuddy(w);
        grid->addWidget(l, r, 0);
        grid->addWidget(w, r, 1);
        ++r;
    }
    grid->addWidget(m_resaltar, r, 1);
    grid->addWidget(m_novedad, r + 1, 1);
    layout->addLayout(grid);

    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(
        this, {{"mnu0", QStringLiteral("&Aceptar")}, {"mnu1", QStringLiteral("&Cancelar")}}, &b, 0));
    m_aceptar = b[0];
    m_cancelar = b[1];
    m_aceptar->setToolTip(QStringLiteral("&Aceptar"));
    connect(m_aceptar, &QPushButton::clicked, this, &FETouch::mnuAceptar_Click);
    connect(m_cancelar, &QPushButton::clicked, this, &FETouch::mnuCancelar_Click);

    TagBaseModel* model = m_list.Model();
    // A change needs both a nonzero Operation and a selected row. With Operation 1 and no
    // selection (row -1) the form falls to the other branch, which sets Operation to 0 so that
    // accept treats the entry as new too.
    if (m_list.Base().Operation != 0 && m_list.SelectedRow() >= 0) {
        m_row = m_list.SelectedRow();
        const QString tag = model->Text(m_row, TagBaseModel::Orden);
        // A wider tag than the digit count is shown whole; it cannot be edited anyway.
        m_touch->setMaxLength(qMax(digits, int(tag.size())));
        // The limit has to be widened before this call, since setText cuts to the limit in force:
        // with 8 digits configured, a stored tag of 10 characters would lose its last two.
        m_touch->setText(tag);
        m_descrip->setText(model->Text(m_row, TagBaseModel::Descripcion));
        m_grupo->setText(model->Text(m_row, TagBaseModel::Grupo));
        m_resaltar->setChecked(model->Text(m_row, TagBaseModel::Resaltar) == QLatin1String("X"));
        m_novedad->setChecked(model->Text(m_row, TagBaseModel::Novedad) == QLatin1String("X"));
        m_legajo->setText(model->Text(m_row, TagBaseModel::Legajo));
        // The tag identifies the entry, so a change leaves it fixed; accept writes the tag box
        // back for new entries only.
        m_touch->setEnabled(false);
    } else {
        m_list.Base().Operation = 0;
        m_grupo->setText(QStringLiteral("00"));
        m_aceptar->setText(QStringLiteral("Actualizar"));
        m_touch->setEnabled(true);
    }
    QApplication::restoreOverrideCursor();
}

void FETouch::refuse(const QString& text)
{
    Prompter::Get().Show(this, text, Prompter::Icon::Critical, Prompter::DefaultTitle());
}

// Runs the form check first, then the searches in the model, and touches the model only when they
// pass. A refusal leaves the dialog open with its Operation unchanged.
void FETouch::mnuAceptar_Click()
{
    const bool isNew = m_list.Base().Operation == 0;
    const int digits = m_list.State().Cfg.Longtag;
    const TagForm::Checked c = TagForm::Check(
        {m_touch->text(), m_descrip->text(), m_grupo->text(), m_legajo->text()}, digits, isNew);
    // The checked legajo goes back into the box before any fault is looked at, so the user sees
    // the form of it that was checked.
    m_legajo->setText(c.legajo);
    // An empty tag or description returns here, before the group and tag boxes are rewritten, and
    // leaves what was typed in place. The faults handled further down clear the tag and put the
    // focus on it.
    if (c.fault == TagForm::Fault::TagEmpty || c.fault == TagForm::Fault::DescripEmpty) {
        refuse(TagForm::Message(c.fault));
        return;
    }
    m_grupo->setText(c.grupo);
    if (isNew) m_touch->setText(c.touch);
    if (c.fault != TagForm::Fault::None) {
        refuse(TagForm::Message(c.fault));
        m_touch->clear();
        m_touch->setFocus();
        return;
    }

    TagBaseModel* model = m_list.Model();
    if (isNew) {
        // Only a new entry can bring in a repeated tag, as a change keeps the tag it had.
        const int same = model->RowOfTag(c.tag);
        if (same >= 0) {
            refuse(QStringLiteral("El tag %1 ya está en la lista (%2)")
                       .arg(model->Text(same, TagBaseModel::Orden), model->Text(same, TagBaseModel::Descripcion)));
            return;
        }
    }
    // Two people with one employee number: their readings would look alike, and where the
    // readings files carry the employee number in place of the tag, they are the same.
    const QByteArray legajo = Ansi::FromUnicode(c.legajo);
    // The legajo is cut to its stored width, since that is the part an entry can hold. A change
    // passes its own row, so that its unchanged legajo is not reported as taken; a new entry has
    // no row yet and passes -1.
    const int other = model->RowOfLegajo(legajo.left(TagEntry::kLegajoWidth), isNew ? -1 : m_row);
    if (other >= 0) {
        QString text = QStringLiteral("El legajo %1 ya lo tiene el tag %2 (%3).")
                           .arg(c.legajo, model->Text(other, TagBaseModel::Orden),
                                model->Text(other, TagBaseModel::Descripcion));
        if (m_list.State().Cfg.ModoLegajo == 1)
            text += QStringLiteral("\nCon \"Reemplazar Tag por Legajo\" los archivos de lecturas no distinguirán a los "
                                   "dos tags.");
        text += QStringLiteral("\n¿ Desea grabarlo igual ?");
        // A repeated legajo is a warning, not a refusal: yes goes on to store the entry, no
        // returns to the legajo box with nothing changed.
        if (!Prompter::Get().AskYesNo(this, text, Prompter::Icon::Exclamation, Prompter::DefaultTitle(), true)) {
            m_legajo->setFocus();
            return;
        }
    }

    if (isNew) {
        // A new entry is built on a blank one. Operation stays 0 afterwards, so the next accept
        // adds another entry.
        const TagEntry entry = TagForm::Apply(TagEntry::Blank(0), c, m_descrip->text(), m_resaltar->isChecked(),
                                              m_novedad->isChecked());
        const int row = model->Add(entry);
        ++m_changes;
        m_list.SelectRow(row);
        return; // open for the next entry
    }
    // Built on the row's present entry instead of a blank one, so Apply has the stored values at
    // hand for whatever the form does not show.
    const TagEntry entry = TagForm::Apply(model->Entry(m_row), c, m_descrip->text(), m_resaltar->isChecked(),
                                          m_novedad->isChecked());
    // Counted only when Replace returns true, but the form closes as accepted either way.
    if (model->Replace(m_row, entry)) ++m_changes;
    m_list.Base().Operation = 1;
    accept();
}

void FETouch::mnuCancelar_Click() { reject(); }

// QDialog sends Esc and the close box through here as well, so overriding it gives them the same
// -1 as the Cancel button.
void FETouch::reject()
{
    m_list.Base().Operation = -1;
    QDialog::reject();
}
