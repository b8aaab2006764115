/*
 * Drives the dialog that suspends or enables tags on a collector. Two radio buttons choose between
 * one typed tag and a file of tags, and both action buttons go through process(), which picks
 * sendOne() or sendFile() by that choice; the total enabling has a path of its own. Each path
 * checks its input, asks for confirmation, then calls a CollectorSession between setRunning(true)
 * and setRunning(false), and tells the result afterwards. m_running keeps a second operation or a
 * close from starting meanwhile, and m_stop carries the stop button's request into the loop that
 * sends a file.
 */
#include "ui/FTjtas.h"

#include "app/Ansi.h"
#include "app/IoError.h"
#include "app/OwnFiles.h"
#include "session/CollectorSession.h"
#include "session/ProcessState.h"
#include "registry/DeviceEntry.h"
#include "tags/SuspensionFile.h"
#include "ui/DialogParts.h"
#include "ui/FormP.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <optional>

namespace {

// Kept as ANSI bytes and converted by title(). The \xf3 escape ends at the n because n is not a
// hexadecimal digit; a letter from a to f in its place would be taken as part of the escape.
const char kTitle[] = "Suspensi\xf3n de Tags";
// How many skipped items the question names one by one.
constexpr int kNamedSkips = 10;

QString title() { return Ansi::ToUnicode(kTitle); }

// Empty text passes, so callers that need a number must test for emptiness themselves, as
// sendOne() does. A space or a sign fails.
bool hexDigits(const QString& text)
{
    for (const QChar c : text) {
        const bool ok = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
                        (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
        if (!ok) return false;
    }
    return true;
}

} // namespace

QString FTjtas::FileFilter() { return QStringLiteral("Archivo de suspendidos (*.[sS][uU][sS])"); }

// The order matters in two places: the radio buttons are connected before one is checked, so that
// checking it runs chooseMode(), and the file box is filled after that, because tag mode clears
// it.
FTjtas::FTjtas(ProcessState& state, FormP* owner) : QDialog(owner), m_state(state), m_owner(owner)
{
    setObjectName(QStringLiteral("FTjtas"));
    setWindowIcon(Pictures::AppIcon());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setWindowTitle(title());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DialogParts::Title(this, title()));
    layout->addWidget(DialogParts::CollectorLine(this, m_state));

    auto* grid = new QGridLayout;
    m_option1 = new QRadioButton(QStringLiteral("Tag:"), this);
    m_option1->setObjectName(QStringLiteral("Option1"));
    m_option2 = new QRadioButton(QStringLiteral("Archivo:"), this);
    m_option2->setObjectName(QStringLiteral("Option2"));
    m_tarjeta = new QLineEdit(this);
    m_tarjeta->setObjectName(QStringLiteral("Tarjeta"));
    // At least 1, since a configured length of 0 would leave a box in which nothing can be typed.
    m_tarjeta->setMaxLength(qMax<int>(1, m_state.Cfg.Longtag));
    // Lets eventFilter() see the focus leaving the box, which is when the typed text is checked.
    m_tarjeta->installEventFilter(this);
    m_archivo = new QLineEdit(this);
    m_archivo->setObjectName(QStringLiteral("Archivo"));
    m_archivo->setReadOnly(true);
    m_archivo->setMinimumWidth(360);
    QList<QPushButton*> top;
    auto* examinarRow =
        DialogParts::ButtonRow(this, {{"mnum1", QStringLiteral("&Examinar")}}, &top);
    m_examinar = top[0];
    grid->addWidget(m_option1, 0, 0);
    grid->addWidget(m_tarjeta, 0, 1);
    grid->addWidget(m_option2, 1, 0);
    grid->addWidget(m_archivo, 1, 1);
    grid->addLayout(examinarRow, 1, 2);
    layout->addLayout(grid);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("Progreso"));
    m_progress->setFormat(QStringLiteral("Tags enviadas: %v de %m"));
    m_progress->setTextVisible(true);
    m_progress->hide();
    layout->addWidget(m_progress);
    m_estado = new QLabel(this);
    m_estado->setObjectName(QStringLiteral("lblEstado"));
    layout->addWidget(m_estado);

    QList<QPushButton*> b;
    // The buttons are picked out of b by position below, so the order of these captions and the
    // indexes 0 to 4 must change together.
    auto* row = DialogParts::ButtonRow(this,
                                       {{"cmdBorrarInhabilitados", QStringLiteral("Ha&bilitación Total")},
                                        {"mnu1_0", QStringLiteral("&Inhabilitar")},
                                        {"mnu1_1", QStringLiteral("&Habilitar")},
                                        {"cmdDetener", QStringLiteral("&Detener")},
                                        {"mnum3", QStringLiteral("&Salir")}},
                                       &b);
    m_total = b[0];
    m_inhabilitar = b[1];
    m_habilitar = b[2];
    m_detener = b[3];
    m_salir = b[4];
    m_detener->hide();
    layout->addLayout(row);

    // A switch of mode toggles both radio buttons, one on and one off. Reacting just to the one
    // turned on runs chooseMode() once per switch.
    connect(m_option1, &QRadioButton::toggled, this, [this](bool on) {
        if (on) chooseMode(true);
    });
    connect(m_option2, &QRadioButton::toggled, this, [this](bool on) {
        if (on) chooseMode(false);
    });
    connect(m_examinar, &QPushButton::clicked, this, &FTjtas::mnuExaminar_Click);
    connect(m_inhabilitar, &QPushButton::clicked, this, &FTjtas::mnuInhabilitar_Click);
    connect(m_habilitar, &QPushButton::clicked, this, &FTjtas::mnuHabilitar_Click);
    connect(m_total, &QPushButton::clicked, this, &FTjtas::cmdBorrarInhabilitados_Click);
    connect(m_detener, &QPushButton::clicked, this, &FTjtas::cmdDetener_Click);
    connect(m_salir, &QPushButton::clicked, this, &FTjtas::mnuSalir_Click);

    // Opens in tag mode, the tag box ready and the file box showing the collector's file.
    m_option1->setChecked(true);
    // Set after the check of m_option1, whose chooseMode(true) has just emptied this box. The name
    // is shown for information here, as the tag mode is the one in force.
    m_archivo->setText(Ansi::ToUnicode(m_state.Registry.m_ArchivoHabil));
    QApplication::restoreOverrideCursor();
}

// Asked of a session each time rather than stored, so the answer goes with the collector selected
// at the moment of the call.
qint16 FTjtas::tipoNumero() const { return CollectorSession(m_state).TagNumberType(); }

// Empties the input of the mode being left and disables its control, so a leftover value cannot be
// taken for the one to send. setRunning() repeats the same enabling rule after an operation and
// must agree with this method.
void FTjtas::chooseMode(bool tagMode)
{
    if (tagMode) {
        m_archivo->clear();
        m_examinar->setEnabled(false);
        m_tarjeta->setEnabled(true);
    } else {
        m_examinar->setEnabled(true);
        m_tarjeta->clear();
        m_tarjeta->setEnabled(false);
        // The collector's file is proposed again.
        if (m_archivo->text().trimmed().isEmpty()) m_archivo->setText(Ansi::ToUnicode(m_state.Registry.m_ArchivoHabil));
    }
}

bool FTjtas::eventFilter(QObject* watched, QEvent* event)
{
    // While an operation runs the check is skipped: setRunning() disables the tag box, which can
    // itself take the focus away. The event is then passed on in any case, since the box still
    // needs its own focus handling.
    if (watched == m_tarjeta && event->type() == QEvent::FocusOut && !m_running) Tarjeta_Validate();
    return QDialog::eventFilter(watched, event);
}

bool FTjtas::Tarjeta_Validate()
{
    // The message below can take the focus from the box and bring eventFilter() back here before
    // the first call has ended; m_validating makes that inner call return at once. An empty box
    // also counts as valid, so leaving it untouched raises no message.
    if (m_validating || hexDigits(m_tarjeta->text())) return true;
    m_validating = true;
    m_tarjeta->clear();
    Prompter::Get().Show(this, QStringLiteral("El número de tag es erróneo"), Prompter::Icon::Critical,
                         QStringLiteral("Error"));
    m_tarjeta->setFocus();
    m_validating = false;
    return false;
}

// Turns the controls off for an operation and back on after it. Each call with true needs a
// matching call with false, or the dialog can no longer be closed. withProgress adds the bar and
// the stop button, which sendFile() alone asks for.
void FTjtas::setRunning(bool running, bool withProgress)
{
    // Set before any control is disabled, so that a focus change caused by the disabling already
    // finds m_running true in eventFilter().
    m_running = running;
    // The casts give the list a single element type, which the range loop needs in order to deduce
    // it.
    for (QWidget* w : {static_cast<QWidget*>(m_option1), static_cast<QWidget*>(m_option2),
                       static_cast<QWidget*>(m_tarjeta), static_cast<QWidget*>(m_inhabilitar),
                       static_cast<QWidget*>(m_habilitar), static_cast<QWidget*>(m_examinar),
                       static_cast<QWidget*>(m_total), static_cast<QWidget*>(m_salir)})
        w->setEnabled(!running);
    // The loop above has enabled both inputs, so the one that does not belong to the chosen mode
    // is turned off again. In tag mode, for example, the tag box stays enabled and Examinar does
    // not.
    if (!running) {
        const bool tagMode = m_option1->isChecked();
        m_tarjeta->setEnabled(tagMode);
        m_examinar->setEnabled(!tagMode);
    }
    m_progress->setVisible(running && withProgress);
    m_detener->setVisible(running && withProgress);
    // Also undoes the disabling made by cmdDetener_Click(), so the button works again in the next
    // run.
    m_detener->setEnabled(running && withProgress);
}

void FTjtas::reject()
{
    if (m_running) return;
    QDialog::reject();
}

void FTjtas::mnuSalir_Click()
{
    // The button is disabled during an operation, but this is a public slot and can be called
    // without it.
    if (m_running) return;
    accept();
}

// Just leaves a request: the callback that sendFile() gives to SendTags() reads m_stop before a
// tag is sent. The button is disabled at once, so one press is enough and is seen to be taken.
void FTjtas::cmdDetener_Click()
{
    if (!m_running) return;
    m_stop = true;
    m_detener->setEnabled(false);
    m_estado->setText(QStringLiteral("Deteniendo..."));
}

// The operation codes are 8 to suspend and 7 to enable. sendOne() and sendFile() compare with 7
// alone, so any other value would act as a suspension.
void FTjtas::mnuInhabilitar_Click() { process(8); }

void FTjtas::mnuHabilitar_Click() { process(7); }

void FTjtas::process(qint16 op)
{
    if (m_running) return;
    if (m_option1->isChecked())
        sendOne(op);
    else
        sendFile(op);
}

// Goes from the cheap checks to the collector: wrong characters, empty box, number out of range,
// confirmation, and then the session. Each refusal returns before anything is sent.
void FTjtas::sendOne(qint16 op)
{
    if (!Tarjeta_Validate()) return;
    // After Tarjeta_Validate() the text holds hexadecimal digits or nothing, so the toLatin1()
    // below loses no character.
    const QString typed = m_tarjeta->text().trimmed();
    if (typed.isEmpty()) {
        Prompter::Get().Show(this, QStringLiteral("Debe Especifiar el número de Tag"), Prompter::Icon::Critical,
                             Prompter::DefaultTitle());
        return;
    }
    // Filled by ParseNumber() when it succeeds, by the collector's own number type: the same
    // digits can be refused by one collector and accepted by another. With a type other than 2,
    // "1A" that fails to parse gets the message about decimal numbers.
    quint32 number = 0;
    if (!SuspensionFile::ParseNumber(typed.toLatin1(), tipoNumero(), &number)) {
        // Only a collector of decimal numbers refuses hexadecimal letters; any collector
        // refuses a number beyond the tag numbers.
        const bool letters = tipoNumero() != 2 && typed.contains(QRegularExpression(QStringLiteral("[A-Fa-f]")));
        Prompter::Get().Show(this,
                             letters ? QStringLiteral("El número de tag es erróneo: el adquisidor usa números decimales")
                                 : QStringLiteral("El número de tag es erróneo: el número es demasiado grande"),
                             Prompter::Icon::Critical, QStringLiteral("Error"));
        m_tarjeta->clear();
        m_tarjeta->setFocus();
        return;
    }
    const QString question = op == 7 ? QStringLiteral("¿ Confirma habilitar ?") : QStringLiteral("¿ Confirma Inhabilitar ?");
    if (!Prompter::Get().AskYesNo(this, question, Prompter::Icon::Question, Prompter::DefaultTitle(), false)) return;

    // Declared outside the block and filled inside it. The block ends the owner's busy state
    // before the result is told, so no message is shown while the main window is still marked
    // busy.
    std::optional<Outcome> sent;
    {
        // Holds a scope just when there is an owner; its end at the closing brace is what releases
        // the owner.
        std::optional<FormP::BusyScope> busy;
        if (m_owner) busy.emplace(*m_owner);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        setRunning(true);
        m_state.Engine.SetCancel(0);
        CollectorSession session(m_state);
        sent = op == 7 ? session.Enable(number) : session.Suspend(number);
        setRunning(false);
        QApplication::restoreOverrideCursor();
    }
    const QString collector = Ansi::ToUnicode(m_state.Engine.DeviceId()).trimmed();
    // Tests the Outcome inside the optional, not whether the optional holds one; it has been
    // filled on the way here.
    if (*sent) {
        Prompter::Get().Beep();
        const QString done = QStringLiteral("Tag %1 %2 en el adquisidor %3.")
                                 .arg(typed.toUpper(), op == 7 ? QStringLiteral("habilitado") : QStringLiteral("inhabilitado"),
                                      collector);
        m_estado->setText(done);
        if (m_owner) m_owner->ShowMessage(done);
    } else {
        // The box keeps its own words; the line above the buttons says why.
        m_estado->setText(QStringLiteral("Tag %1 sin cambios. Adquisidor %2: %3.")
                              .arg(typed.toUpper(), collector, sent->Reason()));
        Prompter::Get().Show(this,
                             DialogParts::WithReason(op == 7 ? QStringLiteral("No se pudo habilitar el tag especificado")
                                                             : QStringLiteral("No se pudo inhabilitar"),
                                                     sent->Reason()),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
    }
    // Cleared after success and after failure alike, ready for the next tag. The label still names
    // the tag just handled.
    m_tarjeta->clear();
}

// Gives the file to open as a full path. A relative name is resolved against the start folder and
// not the process's current folder, so "a.sus" means the same file wherever the program was
// launched from. Empty text comes back empty.
QString FTjtas::filePath() const
{
    const QString f = QDir::fromNativeSeparators(m_archivo->text().trimmed());
    if (f.isEmpty() || !QDir::isRelativePath(f)) return f;
    return QDir(m_state.StartFolder()).absoluteFilePath(f);
}

// Reads and examines the whole file before asking, so the question can say how many tags will go
// and which items will not. Nothing reaches the collector until the user confirms.
void FTjtas::sendFile(qint16 op)
{
    if (m_archivo->text().trimmed().isEmpty()) {
        Prompter::Get().Show(this, QStringLiteral("El nombre del archivo no puede quedar vacio"),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    const QString path = filePath();
    const QString shown = QDir::toNativeSeparators(path);
    if (!QFileInfo(path).isFile()) {
        Prompter::Get().Show(this, QStringLiteral("El archivo %1 no existe").arg(shown), Prompter::Icon::Critical,
                             Prompter::DefaultTitle());
        return;
    }
    // An empty refusal means the file may be read; otherwise the text is the message to show.
    if (const QString refusal = OwnFiles::RefusalToRead(path, m_state.StartFolder()); !refusal.isEmpty()) {
        Prompter::Get().Show(this, refusal, Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    QByteArray bytes;
    QString unread;
    if (!IoError::ReadWhole(path, &bytes, &unread)) {
        Prompter::Get().Show(this, unread, Prompter::Icon::Critical, Prompter::DefaultTitle());
        return;
    }
    // Read once, so that the examination and the reasons given for skipped items use the same
    // number type.
    const qint16 tipo = tipoNumero();
    // contents must outlive the sending below, because the callbacks refer to it. Its tags and
    // wireForms run in parallel: position i in one is the same tag as position i in the other,
    // which is how an index from SendTags() is turned into a text and a line.
    const SuspensionFile::Contents contents = SuspensionFile::Examine(bytes, tipo);

    const int total = int(contents.wireForms.size());
    QString summary = QStringLiteral("Tags a enviar: %1").arg(total);
    if (!contents.skipped.isEmpty()) {
        summary += (contents.skipped.size() == 1 ? QStringLiteral("\nSe saltea 1 ítem del archivo:")
                                                 : QStringLiteral("\nSe saltean %1 ítems del archivo:").arg(contents.skipped.size()));
        // With 12 skipped items the loop names 10 and the line after it adds "... y 2 más". With
        // exactly 10 no such line appears.
        for (qsizetype i = 0; i < contents.skipped.size() && i < kNamedSkips; ++i) {
            const SuspensionFile::Skipped& s = contents.skipped[i];
            // The text and the reason are given in a single arg() call on purpose: both places are
            // filled in one pass, so a "%3" inside the file's own text is left as it is.
            summary += QStringLiteral("\n  línea %1: %2 (%3)")
                           .arg(s.item.line)
                           .arg(Ansi::ToUnicode(s.item.text), SuspensionFile::ReasonText(s.reason, tipo));
        }
        if (contents.skipped.size() > kNamedSkips)
            summary += QStringLiteral("\n  ... y %1 más").arg(contents.skipped.size() - kNamedSkips);
    }
    // Stops here before any question, but still shows the skipped items, which explain why nothing
    // is left to send.
    if (total == 0) {
        Prompter::Get().Show(this, QStringLiteral("El archivo no tiene tags para enviar.\n") + summary,
                             Prompter::Icon::Information, Prompter::DefaultTitle());
        return;
    }
    if (!Prompter::Get().AskYesNo(this, QStringLiteral("Confirma el procesamiento del archivo\n\n") + summary,
                                  Prompter::Icon::Question, Prompter::DefaultTitle(), false))
        return;

    CollectorSession::ListResult run;
    // Cleared before the run, since a request left set would end it at the first tag.
    m_stop = false;
    {
        std::optional<FormP::BusyScope> busy;
        if (m_owner) busy.emplace(*m_owner);
        // The main window is busy, but this dialog's stop button must stay usable.
        QApplication::setOverrideCursor(Qt::BusyCursor);
        setRunning(true, true);
        // total is above 0 here. A range from 0 to 0 would turn the bar into a moving busy
        // indicator without a count.
        m_progress->setRange(0, total);
        m_progress->setValue(0);
        m_state.Engine.SetCancel(0);
        // The first callback runs with the index of the tag about to go, and returning false ends
        // the sending; the second gets the count already sent and moves the bar. The session
        // receives the file's name without its folder, in ANSI bytes.
        run = CollectorSession(m_state).SendTags(
            op == 7, contents.wireForms, Ansi::FromUnicode(QFileInfo(path).fileName()),
            [&](int i) {
                if (m_stop) return false;
                m_estado->setText(QStringLiteral("Enviando %1...").arg(Ansi::ToUnicode(contents.tags[i].text)));
                return true;
            },
            [&](int sent) { m_progress->setValue(sent); });
        setRunning(false);
        // Removes the last "Enviando" or "Deteniendo..." text, which no longer holds once the run
        // is over.
        m_estado->clear();
        QApplication::restoreOverrideCursor();
    }

    const int sent = run.Sent;
    const int failed = run.FailedAt;
    // A failure is told before a stop: if the user pressed Detener and a tag also failed, the
    // error is what matters. FailedAt is negative when no tag failed, and otherwise an index into
    // contents.tags.
    if (failed >= 0) {
        const SuspensionFile::Item& item = contents.tags[failed];
        Prompter::Get().Show(this,
                             DialogParts::WithReason(
                                 QStringLiteral("Se ha producido un error\n\nTags enviadas: %1 de %2. Falló el tag %3 "
                                                "(línea %4 del archivo).")
                                     .arg(sent)
                                     .arg(total)
                                     .arg(Ansi::ToUnicode(item.text))
                                     .arg(item.line),
                                 run.Result.Reason()),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
    } else if (m_stop) {
        Prompter::Get().Show(this, QStringLiteral("Envío detenido. Tags enviadas (%1) de %2").arg(sent).arg(total),
                             Prompter::Icon::Information, Prompter::DefaultTitle());
    } else {
        Prompter::Get().Show(this, QStringLiteral("Tags enviadas (%1)").arg(sent), Prompter::Icon::Information,
                             Prompter::DefaultTitle());
    }
    m_stop = false;
}

void FTjtas::mnuExaminar_Click()
{
    if (m_running) return;
    // The file dialog opens at the file now in the box, or at the start folder when the box is
    // empty.
    const QString current = m_archivo->text().trimmed().isEmpty() ? m_state.StartFolder() : filePath();
    const QString chosen = Prompter::Get().OpenFileName(this, QStringLiteral("Archivo de suspendidos"), current, FileFilter());
    m_archivo->setText(chosen);
    if (!chosen.isEmpty()) rememberFile(chosen);
}

void FTjtas::rememberFile(const QString& path)
{
    // Kept in the collector's entry and proposed the next time; a path that does not fit
    // the entry's field is not kept cut short.
    const int n = m_state.Cfg.RelojActivo;
    // Converted before measuring, because the width of the entry's field is compared with the ANSI
    // bytes and not with the characters of the QString.
    const QByteArray bytes = Ansi::FromUnicode(path);
    if (n < 1 || n > ClsListaRelojes::kSlots || bytes.size() > DeviceEntry::kArchivoHabilWidth) return;
    // The same file again needs no write of the registry.
    if (m_state.Registry.m_ArchivoHabil == bytes) return;
    m_state.Registry.m_ArchivoHabil = bytes;
    // The new name is first put in the entry of the active collector; the registry is saved just
    // when SetCurData() reports a nonzero result.
    if (m_state.Registry.SetCurData(n) != 0) m_state.Registry.GrabarRelojes();
}

// Works without the tag or file inputs, so neither is checked. Success closes the dialog, while a
// failure leaves it open with the reason in the label.
void FTjtas::cmdBorrarInhabilitados_Click()
{
    if (m_running) return;
    if (!Prompter::Get().AskYesNo(this, QStringLiteral("¿ Confirma la habilitación Total ?"), Prompter::Icon::Question,
                                  Prompter::DefaultTitle(), false))
        return;
    std::optional<Outcome> done;
    {
        std::optional<FormP::BusyScope> busy;
        if (m_owner) busy.emplace(*m_owner);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        setRunning(true);
        done = CollectorSession(m_state).EnableAll();
        setRunning(false);
        QApplication::restoreOverrideCursor();
    }
    const QString collector = Ansi::ToUnicode(m_state.Engine.DeviceId()).trimmed();
    if (*done) {
        Prompter::Get().Beep();
        const QString text = QStringLiteral("Adquisidor %1: habilitación total hecha, ningún tag queda inhabilitado.").arg(collector);
        m_estado->setText(text);
        // The dialog closes on the next line and its label goes with it, so the owner's message is
        // what remains visible.
        if (m_owner) m_owner->ShowMessage(text);
        accept();
    } else {
        m_estado->setText(QStringLiteral("Habilitación total no hecha. Adquisidor %1: %2.")
                              .arg(collector, done->Reason()));
        Prompter::Get().Show(this,
                             DialogParts::WithReason(QStringLiteral("No se pudo realizar la habilitación total"),
                                                     done->Reason()),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
    }
}
