/*
 * Gives the selected collector a new one-character identification chosen from a fixed list.
 * Aceptar validates the choice, asks for confirmation and hands the change to CollectorSession,
 * which works on the shared ProcessState. The outcome decides the message: changed, changed but
 * not saved in the registry, or not changed. Once the change has been tried the dialog closes
 * whatever the result, while the earlier refusals leave it open.
 */
#include "ui/FCbioReloj.h"

#include "app/DamagedFile.h"

#include "ui/DialogParts.h"

#include "app/Ansi.h"
#include "session/ProcessState.h"
#include "session/CollectorSession.h"
#include "ui/FormP.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

// Builds 61 entries in a fixed order: position 0 is "1", position 9 is "A" and position 35 is "a".
// Zero is not offered.
QStringList FCbioReloj::Alphabet()
{
    QStringList out;
    for (char c = '1'; c <= '9'; ++c) out << QString(QLatin1Char(c));
    for (char c = 'A'; c <= 'Z'; ++c) out << QString(QLatin1Char(c));
    for (char c = 'a'; c <= 'z'; ++c) out << QString(QLatin1Char(c));
    return out;
}

FCbioReloj::FCbioReloj(ProcessState& state, FormP* owner) : QDialog(owner), m_state(state), m_owner(owner)
{
    setObjectName(QStringLiteral("FCbioReloj"));
    setWindowIcon(Pictures::AppIcon());
    setWindowTitle(QStringLiteral("Cambiar identificación"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, QStringLiteral("Cambiar identificación")));
    layout->addWidget(DialogParts::CollectorLine(this, m_state));

    auto* row = new QHBoxLayout;
    auto* label1 = new QLabel(QStringLiteral("Identificación"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    m_numero = new QComboBox(this);
    m_numero->setObjectName(QStringLiteral("CmbNumero"));
    m_numero->setEditable(false);
    m_numero->addItems(Alphabet());
    DialogParts::LimitDropDown(m_numero);
    DialogParts::ExactKeys(m_numero);
    // The first entry is the fallback: findText gives -1 when the registry's identification is not
    // in the list. Its default match respects case, so "a" and "A" select different entries.
    m_numero->setCurrentIndex(0);
    const int current = m_numero->findText(Ansi::ToUnicode(m_state.Registry.M_Numero.trimmed()));
    if (current >= 0) m_numero->setCurrentIndex(current);
    row->addWidget(label1);
    row->addWidget(m_numero);
    layout->addLayout(row);

    QList<QPushButton*> b;
    layout->addLayout(DialogParts::ButtonRow(
        this, {{"mnu0", QStringLiteral("&Aceptar")}, {"mnu1", QStringLiteral("&Cancelar")}}, &b));
    QPushButton* aceptar = b[0];
    QPushButton* cancelar = b[1];
    connect(aceptar, &QPushButton::clicked, this, &FCbioReloj::mnuAceptar_Click);
    connect(cancelar, &QPushButton::clicked, this, &FCbioReloj::mnuCancelar_Click);
    DialogParts::FitTitle(this);
}

void FCbioReloj::mnuAceptar_Click()
{
    const QString n = m_numero->currentText().trimmed();
    if (n.isEmpty()) {
        Prompter::Get().Show(this, QStringLiteral("La identificación del adquisidor No puede quedar vacía"),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    if (!CollectorSession::IsValidId(n)) {
        Prompter::Get().Show(this, QStringLiteral("La identificación de adquisidor es incorrecto(1-32/a-z/A-Z)"),
                             Prompter::Icon::Critical, QStringLiteral("Error"));
        return;
    }
    if (!Prompter::Get().AskYesNo(this, QStringLiteral(" ¿ Confirma el cambio ? "), Prompter::Icon::Question,
                                  Prompter::DefaultTitle(), false))
        return;

    const QByteArray id = n.toLatin1();
    // Read before SetId runs, because the closing message names the collector by its old
    // identification as well as the new one.
    const QByteArray before = m_state.Engine.DeviceId();
    std::optional<Outcome> changed;
    {
        // The busy mark is built only when there is an owner; without one the wait cursor is set
        // and restored by hand. The inner block ends the mark before any message box opens.
        std::optional<FormP::BusyScope> busy;
        if (m_owner)
            busy.emplace(*m_owner);
        else
            QApplication::setOverrideCursor(Qt::WaitCursor);
        changed = CollectorSession(m_state).SetId(id);
        if (!m_owner) QApplication::restoreOverrideCursor();
    }
    // NotSaved belongs with success here: the collector already answers to the new identification
    // and only the registry could not be written. That case gets its own warning, then the same
    // beep and owner message as a full success.
    if (*changed || changed->Code() == OutcomeCode::NotSaved) {
        if (!*changed)
            Prompter::Get().Show(this,
                                 QStringLiteral("El adquisidor cambió su identificación, pero no se pudo grabar el "
                                                "registro de adquisidores: ") +
                                     changed->Reason(),
                                 Prompter::Icon::Critical, Prompter::DefaultTitle());
        else if (!m_state.Registry.KeptAside().isEmpty())
            Prompter::Get().Show(this, DamagedFile::KeptAsideText(m_state.Registry.KeptAside()),
                                 Prompter::Icon::Exclamation, Prompter::DefaultTitle());
        Prompter::Get().Beep();
        if (m_owner)
            m_owner->ShowMessage(QStringLiteral("Adquisidor %1: identificación cambiada a %2.")
                                     .arg(Ansi::ToUnicode(before), Ansi::ToUnicode(id)));
    } else {
        Prompter::Get().Show(this,
                             DialogParts::WithReason(QStringLiteral("No se pudo cambiar la identificación del adquisidor"),
                                                     changed->Reason()),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
    }
    // Reached after success and failure alike, so another attempt means opening the dialog again.
    accept();
}

void FCbioReloj::mnuCancelar_Click() { reject(); }
