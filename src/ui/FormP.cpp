/*
 * Runs the main window: menus, the list of collectors, panels about the selected one and command
 * buttons. Command entries, buttons and a double click on the list end in Run, which checks the
 * command, sees to its audit line, looks at the disk, calls the handler and looks again. Selecting
 * a row goes through MostrarConfig, which refills the panels and drops the status read before.
 * While a BusyScope keeps m_busy set, commands, selection, disk checks and closing are shut out.
 * File stamps and the journal mark reveal when what is shown has gone stale.
 */
#include "ui/FormP.h"

#include "app/Ansi.h"
#include "app/Clock.h"
#include "session/ProcessState.h"
#include "db/DatabaseError.h"
#include "readings/DownloadJournal.h"
#include "registry/DeviceListRow.h"
#include "session/CollectorSession.h"
#include "transport/ResultCode.h"
#include "ui/CommandTable.h"
#include "ui/DialogParts.h"
#include "ui/DiskWatch.h"
#include "ui/FMonitor.h"
#include "ui/Help.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"
#include "ui/SpanishTexts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

// The state, the registry and the collector replies hold ANSI bytes; this turns them into text for
// the widgets.
QString ui(const QByteArray& bytes) { return Ansi::ToUnicode(bytes); }

// A date the way the status display shows it: the system's short date format.
QString shortDate(int year, int month, int day)
{
    // Counting from the first of the month lets a day past its end roll over instead of giving an
    // invalid date: 30 February 2023 becomes 1 February plus 29 days, 2 March. A month outside 1
    // to 12 still gives an invalid date, which is shown as empty text.
    const QDate d = QDate(year, month, 1).addDays(day - 1);
    return QLocale().toString(d, QLocale::ShortFormat);
}

// The window has a fixed size, and so has everything in it: long texts are cut with "…"
// and shown whole in their tool tip, so that no collector's settings move the layout.
constexpr int kWindowWidth = 695; // 10425 x 8115 twips
// At 15 twips to a pixel, 10425 / 15 = 695 and 8115 / 15 = 541.
constexpr int kWindowHeight = 541;
constexpr int kMargin = 9;
constexpr int kGap = 12;
constexpr int kLeftWidth = 320;                                                 // logo and panels
// 695 less two margins of 9, the gap of 12 and the left column's 320 leaves 345 pixels, so the two
// columns fill the window exactly. A change to one of these widths moves this one.
constexpr int kRightWidth = kWindowWidth - 2 * kMargin - kGap - kLeftWidth;    // list and buttons
constexpr int kListHeight = 230;

// The property of a panel label that keeps its whole text.
constexpr char kFullText[] = "fullText";
// How often the idle window checks that the database's journal is still the one on disk.
constexpr int kJournalCheckMs = 5000;

// The panel's value labels that may hold long texts, and how they are cut.
Qt::TextElideMode elideModeOf(const QString& labelName)
{
    // A path keeps its beginning and its file name.
    return labelName == QLatin1String("TxtPath") ? Qt::ElideMiddle : Qt::ElideRight;
}

// A tool tip for a long text that may have no spaces (a folder path): it wraps after
// separators instead of running off the screen.
QString wrappingToolTip(const QString& text)
{
    // The character put in after each separator is a zero-width space: invisible, but a place
    // where the line may break. None of the separators occurs in the entities that toHtmlEscaped
    // produces, so no entity is split. The paragraph tags make Qt treat the tip as rich text,
    // which it wraps.
    QString html = text.toHtmlEscaped();
    for (const char* separator : {"\\", "/", "_", "-", "."})
        html.replace(QLatin1String(separator), QLatin1String(separator) + QChar(0x200B));
    return QStringLiteral("<p>") + html + QStringLiteral("</p>");
}

// One entry of a command menu. A null name stands for a separator, and the command beside it is
// then not used; a null shortcut leaves the entry without a key.
struct MenuItem
{
    const char* name;
    Command command;
    const char* shortcut;
};

} // namespace

// Marks the window busy for the life of a block. Because the destructor undoes it, an early return
// or an exception cannot leave the commands disabled. Override cursors form a stack in Qt, so each
// one set needs exactly one restore.
FormP::BusyScope::BusyScope(FormP& w) : m_w(w)
{
    m_w.setBusy(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

FormP::BusyScope::~BusyScope()
{
    QApplication::restoreOverrideCursor();
    m_w.setBusy(false);
}

// The order of the steps matters. LoadText looks up menus, actions and labels by name, so both
// builders run first; MostrarConfig highlights a row, so the list is filled before it; applyLevel
// needs the buttons. The disk watch and the journal timer start late, when there is a complete
// window for them to refresh.
FormP::FormP(ProcessState& state, QWidget* parent) : QMainWindow(parent), m_state(state)
{
    setObjectName(QStringLiteral("FormP"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setWindowIcon(Pictures::AppIcon());
    setFixedSize(kWindowWidth, kWindowHeight);
    buildMenus();
    buildControls();
    LoadText();
    setWindowTitle(QStringLiteral("quento - ") + ui(m_state.Users.auName));
    fillList();
    MostrarConfig(m_state.Cfg.RelojActivo);
    FijarControles();
    m_state.Audit.AddRecord("--->> Inicio de sesi\xf3n");
    applyLevel();
    // A logo.bmp at the state's path is preferred; when it is missing or cannot be read, the
    // picture is null and the built-in one takes its place.
    const QPixmap logo(m_state.FilePath(QStringLiteral("logo.bmp")));
    m_logo->setPixmap(logo.isNull() ? Pictures::Logo(m_logo->size()) : logo);
    // These stamps are the baseline of LookAtDisk, which reloads a file when its present stamp
    // differs from the one kept here. Every reload has to renew its stamp, or each later look
    // would load the file again.
    m_registryStamp = FileStamp::Of(m_state.Registry.FilePath());
    m_settingsStamp = FileStamp::Of(m_state.Cfg.FilePath());
    m_diskWatch = new DiskWatch(this, {m_state.Registry.FilePath(), m_state.Cfg.FilePath()});
    connect(m_diskWatch, &DiskWatch::look, this, &FormP::LookAtDisk);
    QApplication::restoreOverrideCursor();
    // The list above was filled from a registry read past the end of its file.
    if (m_state.Registry.ReadPastEnd())
        Prompter::Get().Show(this, QStringLiteral("Hay un error en el archivo de inicio"), Prompter::Icon::Critical,
                             Prompter::DefaultTitle());
    watchJournal();
}

void FormP::watchJournal()
{
    // Every command checks before it writes; while idle a timer does, so that a journal another
    // program removed is dropped before the next look at the data.
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("journalCheck"));
    connect(timer, &QTimer::timeout, this, [this] {
        // While a command or a modal dialog is in progress the tick is simply skipped; the timer
        // repeats, so the check comes round again 5 seconds later.
        if (m_busy || QApplication::activeModalWidget()) return;
        // The exception has to end here: Qt does not support one leaving a slot through the event
        // loop. The message line is used rather than a box, since nobody asked for this check and
        // a lasting failure would otherwise raise box after box.
        try {
            if (!m_state.Db.ReopenIfDetached().isEmpty())
                ShowMessage(QStringLiteral("Otro programa había quitado el diario de la base de datos: se abrió de nuevo"));
        } catch (const DatabaseError& e) {
            ShowMessage(e.Message());
        }
    });
    timer->start(kJournalCheckMs);
}

FormP::~FormP() = default;

// Gives null for a name that buildMenus did not register.
QAction* FormP::NamedAction(const QString& objectName) const { return m_named.value(objectName); }

// Returns the whole text that setPanelText stored, not the shortened one on screen, so callers may
// parse or compare it. Captions and headings carry no such property and give the label's own text;
// an unknown name gives an empty string.
QString FormP::PanelText(const QString& labelName) const
{
    const QLabel* l = m_labels.value(labelName);
    if (!l) return {};
    const QVariant full = l->property(kFullText);
    return full.isValid() ? full.toString() : l->text();
}

void FormP::setPanelText(const QString& labelName, const QString& text)
{
    QLabel* l = m_labels.value(labelName);
    if (!l) return;
    // The whole text is kept before the cut, because PanelText reads it back from here.
    l->setProperty(kFullText, text);
    // The label's width is fixed; a framed label indents its text by half an "x".
    const int indent = l->indent() >= 0 ? l->indent() : l->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    // The labels have a fixed size, so maximumWidth() is their true width even before the layout
    // has placed them. Frame, margin and indent count on both sides, and 2 pixels are left spare.
    const int room = l->maximumWidth() - 2 * (l->frameWidth() + l->margin() + indent) - 2;
    const QString shown = l->fontMetrics().elidedText(text, elideModeOf(labelName), qMax(room, 0));
    l->setText(shown);
    // The tip appears only when something was cut; an empty one removes the tip left by an
    // earlier, longer text.
    l->setToolTip(shown == text ? QString() : wrappingToolTip(text));
}

QString FormP::Message() const { return m_message->text(); }

void FormP::ShowMessage(const QString& text)
{
    m_message->setText(text);
    m_message->setToolTip(text);
}

// Brings the panel in line with a successful erase without asking the collector again. An erase of
// a collector other than the selected one changes nothing here, since the panel describes the
// selected one.
void FormP::ReadingsErased(int position)
{
    if (position != m_state.Cfg.RelojActivo) return;
    // The clock is read once, so the date and time in the panel and m_statusRead are the same
    // instant.
    const QDateTime now = Clock::Now();
    setPanelText(QStringLiteral("CantRegis"), QStringLiteral("0"));
    setPanelText(QStringLiteral("FechaUltimoBorrado"), shortDate(now.date().year(), now.date().month(), now.date().day()) +
                                                           now.time().toString(QStringLiteral(" HH:mm")));
    m_statusRead = now;
    // Makes BorrarLecturas say that the count dates from the erase and not from a status read.
    m_countFromErase = true;
    // The panel now stands after every download stored so far, the one that erased included.
    m_statusMark = m_state.Db.ConnectionLost() ? -1 : DownloadJournal::LastRunMark(m_state.Db);
    // The mark is compared together with this collector number in LookAtDisk, so both are set for
    // the same collector.
    m_statusReloj = m_state.Registry.M_Numero.trimmed();
}

// Creates a label and enters it in m_labels, through which LoadText, PanelText and setPanelText
// find it. Names must be unique: a second label with the same name would replace the first in the
// map. The parent widget owns the label.
QLabel* FormP::label(const QString& name, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    m_labels.insert(name, l);
    return l;
}

// Creates menus and actions without captions; LoadText supplies them afterwards. Actions that
// stand for a Command go into both m_actions and m_named, while exit, help and the monitor go into
// m_named alone. refreshCommands relies on that difference to tell the two kinds apart.
void FormP::buildMenus()
{
    auto addMenu = [this](const char* name, std::initializer_list<MenuItem> items) {
        QMenu* menu = menuBar()->addMenu(QString());
        menu->setObjectName(QString::fromLatin1(name));
        for (const MenuItem& item : items) {
            if (!item.name) {
                menu->addSeparator();
                continue;
            }
            QAction* a = menu->addAction(QString());
            a->setObjectName(QString::fromLatin1(item.name));
            if (item.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(item.shortcut)));
            const Command c = item.command;
            connect(a, &QAction::triggered, this, [this, c] { Run(c); });
            m_actions.insert(c, a);
            m_named.insert(a->objectName(), a);
        }
        return menu;
    };
    addMenu("opciones", {{"mnuDevices", Command::Adquisidores, "Ctrl+Q"},
                         {"mnu_usu", Command::Usuarios, "Ctrl+U"},
                         {"mnuConfiguracion", Command::Configuracion, "Ctrl+C"},
                         {"mnuCambiarClave", Command::CambiarClave, nullptr}});
    QMenu* sistema = menuBar()->findChild<QMenu*>(QStringLiteral("opciones"));
    sistema->addSeparator();
    QAction* salir = sistema->addAction(QString());
    salir->setObjectName(QStringLiteral("mnuSalir"));
    salir->setShortcut(QKeySequence(QStringLiteral("Ctrl+X")));
    // Exit goes through close(), so closeEvent decides: it can refuse while busy, and it writes
    // the audit line and saves the settings.
    connect(salir, &QAction::triggered, this, &QWidget::close);
    m_named.insert(salir->objectName(), salir);

    addMenu("Comu", {{"mnuLeerEstado", Command::LeerEstado, nullptr},
                     {"mnuDescargaDeDatos", Command::DescargaDeDatos, nullptr},
                     {"mnuDescargarTodos", Command::DescargarTodos, nullptr},
                     {"mnuBorrarLecturas", Command::BorrarLecturas, nullptr},
                     {"mnuFechayHora", Command::FechaYHora, nullptr},
                     {"mnuCambiarID", Command::CambiarIdentificacion, nullptr}});
    addMenu("config", {{"mnuSuspender", Command::SuspensionDeTags, nullptr},
                       {"mnuBaseTouchs", Command::BaseDeTags, nullptr},
                       {nullptr, Command::LeerEstado, nullptr},
                       {"mnuBorrarBaseDeDatos", Command::BorrarBaseDeDatos, nullptr}});
    QMenu* ver = addMenu("ver", {{"ve0", Command::InformeDeLecturas, "Ctrl+I"},
                                     {"mnuHoras", Command::HorasTrabajadas, "Ctrl+H"},
                                     {"ve1", Command::Auditoria, "Ctrl+A"},
                                 {nullptr, Command::LeerEstado, nullptr},
                                 {"mnuEnvios", Command::Envios, nullptr},
                                 {"mnuDestinos", Command::Destinos, nullptr}});
    // The capture service's health, as the service wrote it: no collector is talked to.
    QAction* monitor = ver->addAction(QString());
    monitor->setObjectName(QStringLiteral("mnuMonitor"));
    connect(monitor, &QAction::triggered, this, [this] { FMonitor::Open(m_state, this); });
    m_named.insert(monitor->objectName(), monitor);

    QMenu* ayuda = menuBar()->addMenu(QString());
    ayuda->setObjectName(QStringLiteral("acerca"));
    auto addHelp = [this, ayuda](const char* name, auto&& slot) {
        QAction* a = ayuda->addAction(QString());
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        m_named.insert(a->objectName(), a);
    };
    addHelp("HelpContents", [this] { Help::Contents(this); });
    addHelp("mnuBuscarAyudaSobre", [this] { Help::Index(this); });
    ayuda->addSeparator();
    addHelp("mnuTavinOnline", [this] { Help::OpenHomePage(m_state); });
    addHelp("mnuCheckUpdates", [this] { Help::OpenUpdatesPage(m_state); });
    ayuda->addSeparator();
    addHelp("ay0", [this] { Help::About(this, m_state); });
}

// Lays the window out as a grid of two columns and two rows: logo and list above, panels and
// command buttons below. Labels and buttons are left without text for LoadText; value labels get
// theirs from setPanelText, which depends on the fixed sizes given here.
void FormP::buildControls()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    grid->setHorizontalSpacing(kGap);
    grid->setVerticalSpacing(6);
    grid->setColumnMinimumWidth(0, kLeftWidth);
    grid->setColumnMinimumWidth(1, kRightWidth);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 0);

    m_logo = new QLabel(central);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setFixedSize(230, 170);
    m_logo->setScaledContents(true);
    grid->addWidget(m_logo, 0, 0, Qt::AlignTop | Qt::AlignLeft);

    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    right->addWidget(label(QStringLiteral("lblAdquisidores"), central));
    m_list = new QTreeWidget(central);
    m_list->setObjectName(QStringLiteral("Lv"));
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(3);
    m_list->setToolTip(QStringLiteral("Haga Click en una columna para Ordenar"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFixedSize(kRightWidth, kListHeight);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideRight);
    // The icon column a tenth of the list, "Adquisidor" a quarter, "Descripción" the rest.
    m_list->header()->setStretchLastSection(true);
    m_list->header()->setMinimumSectionSize(16);
    // In whole pixels that is 345 / 10 = 34 and 345 / 4 = 86; the last section stretches over what
    // remains.
    m_list->setColumnWidth(0, kRightWidth / 10);
    m_list->setColumnWidth(1, kRightWidth / 4);
    m_list->header()->setSectionsClickable(true);
    // Hidden until headerClicked sorts for the first time. reloadChangedRegistry takes a visible
    // indicator to mean that the operator chose an order to be restored.
    m_list->header()->setSortIndicatorShown(false);
    connect(m_list, &QTreeWidget::itemClicked, this, [this] { listClicked(); });
    // The first click of the pair has already selected the row through listClicked, so the status
    // is read from the collector that was double-clicked.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!m_busy) Run(Command::LeerEstado);
    });
    connect(m_list->header(), &QHeaderView::sectionClicked, this, &FormP::headerClicked);
    right->addWidget(m_list);
    right->addStretch();
    grid->addLayout(right, 0, 1);

    // Captions take the width of the longest one they may show; values the rest of the panel.
    int captionWidth = 0;
    // Both sets of captions are measured, "Puerto:" and "Velocidad:" as well as "Enlace:" and
    // "Dirección:", because MostrarConfig swaps them according to the kind of link and the width
    // is not computed again.
    for (const char* caption : {"Adquisidor:", "Puerto:", "Velocidad:", "Enlace:", "Dirección:", "Archivo:",
                                "Fecha:", "Nro de Lecturas:", "Identificación:", "Ultimo Borrado:"})
        captionWidth = qMax(captionWidth, central->fontMetrics().horizontalAdvance(QString::fromUtf8(caption)));
    captionWidth += 8;
    // The 6 is the horizontal spacing of the form below, so caption, gap and value add up to
    // kLeftWidth: a caption of 100 leaves 320 - 100 - 6 = 214 for the value.
    const int valueWidth = kLeftWidth - captionWidth - 6;

    auto* panels = new QVBoxLayout;
    panels->setSpacing(6);
    // Adds a heading and, below it, one row for each pair of names: first the caption label, then
    // the framed value label.
    auto addPanel = [&](const QString& heading, std::initializer_list<std::pair<const char*, const char*>> pairs) {
        QLabel* h = label(heading, central);
        h->setFixedWidth(kLeftWidth);
        panels->addWidget(h);
        auto* form = new QGridLayout;
        form->setHorizontalSpacing(6);
        form->setVerticalSpacing(4);
        int row = 0;
        for (const auto& [caption, value] : pairs) {
            QLabel* c = label(QString::fromLatin1(caption), central);
            c->setFixedWidth(captionWidth);
            form->addWidget(c, row, 0);
            QLabel* v = label(QString::fromLatin1(value), central);
            v->setFrameShape(QFrame::StyledPanel);
            v->setFixedSize(valueWidth, v->sizeHint().height() + 2);
            form->addWidget(v, row, 1);
            ++row;
        }
        panels->addLayout(form);
    };
    addPanel(QStringLiteral("LblRS"), {{"LblReloj", "TxtReloj"},
                                       {"LblPuerto", "TxtPuerto"},
                                       {"lblvelocidad", "TxtVelocidad"},
                                       {"LblPath", "TxtPath"}});
    addPanel(QStringLiteral("FrmEA"), {{"lbleafecha", "FecActual"},
                                       {"LBLeaReg", "CantRegis"},
                                       {"lblidentificacion", "EstadoIdentificacion"},
                                       {"lblFechaUltimoBOrrado", "FechaUltimoBorrado"}});
    panels->addStretch();
    grid->addLayout(panels, 1, 0);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    // Each of these commands also has a menu entry, and must have one: Run looks the command up in
    // m_actions and does nothing when there is no action for it.
    const std::pair<const char*, Command> defs[] = {{"mnuBtnLeerEstado", Command::LeerEstado},
                                                    {"mnuBtnDescargadedatos", Command::DescargaDeDatos},
                                                    {"mnuBtnFechaYHora", Command::FechaYHora},
                                                    {"mnuBtnBorrarLecturas", Command::BorrarLecturas}};
    for (const auto& [name, command] : defs) {
        auto* b = new QPushButton(central);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(140, 44);
        const Command c = command;
        connect(b, &QPushButton::clicked, this, [this, c] { Run(c); });
        m_buttons.insert(c, b);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    grid->addLayout(buttons, 1, 1, Qt::AlignRight | Qt::AlignTop);
    grid->setRowStretch(1, 1);

    // The message line: what the last command did, where the beep alone would go unnoticed.
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("lblMensaje"));
    m_message->setFixedWidth(kWindowWidth - 2 * kMargin);
    m_message->setIndent(kMargin);
    // The window cannot be resized, so a grip would promise what it does not do.
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(m_message, 1);
}

// Puts the captions on everything the builders created. The names have to match those given there
// letter by letter: setMenu passes over a menu it does not find, but the action and label lookups
// yield null for an unknown name and are used without a test.
void FormP::LoadText()
{
    const auto setMenu = [this](const char* name, const QString& text) {
        if (QMenu* m = menuBar()->findChild<QMenu*>(QString::fromLatin1(name))) m->setTitle(text);
    };
    setMenu("opciones", QStringLiteral("&Sistema"));
    setMenu("Comu", QStringLiteral("Ad&quisidor"));
    setMenu("config", QStringLiteral("H&erramientas"));
    setMenu("ver", QStringLiteral("&Informes"));
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) it.value()->setText(ui(Commands::Caption(it.key())));
    m_named.value(QStringLiteral("mnuSalir"))->setText(QStringLiteral("&Salir"));
    m_named.value(QStringLiteral("HelpContents"))->setText(QStringLiteral("&Contenido"));
    m_named.value(QStringLiteral("mnuBuscarAyudaSobre"))->setText(QStringLiteral("&Buscar Ayuda Sobre..."));
    m_named.value(QStringLiteral("mnuTavinOnline"))->setText(QStringLiteral("&Tavin online..."));
    m_named.value(QStringLiteral("mnuCheckUpdates"))->setText(QStringLiteral("Buscar Actualizacio&nes..."));
    m_named.value(QStringLiteral("ay0"))->setText(QStringLiteral("&Acerca de"));
    m_named.value(QStringLiteral("mnuMonitor"))->setText(QStringLiteral("&Monitor"));
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) it.value()->setText(ui(Commands::Caption(it.key())));
    // The port and speed captions come from members and not from fixed text, so calling LoadText
    // again keeps the pair that MostrarConfig chose for the current link.
    const std::pair<const char*, QString> texts[] = {
        {"lblAdquisidores", QStringLiteral("Adquisidores")},
        {"LblRS", QStringLiteral("Adquisidor Seleccionado")},
        {"LblReloj", QStringLiteral("Adquisidor:")},
        {"LblPuerto", m_portCaption},
        {"lblvelocidad", m_speedCaption},
        {"LblPath", QStringLiteral("Archivo:")},
        {"FrmEA", QStringLiteral("Ultimo estado leído")},
        {"lbleafecha", QStringLiteral("Fecha:")},
        {"LBLeaReg", QStringLiteral("Nro de Lecturas:")},
        {"lblidentificacion", QStringLiteral("Identificación:")},
        {"lblFechaUltimoBOrrado", QStringLiteral("Ultimo Borrado:")},
    };
    for (const auto& [name, text] : texts) m_labels.value(QString::fromLatin1(name))->setText(text);
    for (const char* heading : {"lblAdquisidores", "LblRS", "FrmEA"}) {
        QLabel* l = m_labels.value(QString::fromLatin1(heading));
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    m_list->setHeaderLabels({QString(), QStringLiteral("Adquisidor"), QStringLiteral("Descripción")});
    DialogParts::ShareColumns(m_list, 2);
    setMenu("acerca", QStringLiteral("A&yuda"));
}

// Rebuilds the list from the registry in the order FillList gives. Each row starts with the
// unselected icon and no selection, so a caller has to follow with highlight, directly or through
// MostrarConfig.
void FormP::fillList()
{
    m_list->clear();
    QList<DeviceListRow> rows;
    m_state.Registry.FillList(rows);
    for (const DeviceListRow& r : rows) {
        auto* item = new QTreeWidgetItem(m_list);
        // The key travels with the row, so sorting does not matter to listClicked and highlight,
        // which identify the collector by it and never by its position.
        item->setData(0, Qt::UserRole, QString::fromLatin1(r.Key));
        item->setIcon(0, Pictures::Collector(false));
        item->setText(1, ui(r.Numero));
        item->setText(2, ui(r.Descrip));
    }
    // A description wider than its column is cut; its tool tip shows it whole.
    const int room = m_list->maximumWidth() - 2 * m_list->frameWidth() - m_list->columnWidth(0) -
                     m_list->columnWidth(1) - 2 * m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) - 8;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (m_list->fontMetrics().horizontalAdvance(item->text(2)) > room) item->setToolTip(2, item->text(2));
    }
}

// Makes collector n the one shown. The state is told first, because the registry fields, the link
// and the file name shown below are all read back from it.
void FormP::MostrarConfig(int n)
{
    m_state.MostrarConfig(n);
    // A number outside 1 to 100 has no slot in the registry, and the panel then shows "1" in place
    // of a registered number.
    const bool registered = n >= 1 && n <= 100;
    const ClsListaRelojes& reg = m_state.Registry;
    setPanelText(QStringLiteral("TxtReloj"), registered ? ui(reg.M_Numero) : QStringLiteral("1"));
    // A network collector is shown by its link and address: its serial port and line speed
    // are not used to reach it.
    const LinkSettings& link = m_state.Engine.Link();
    if (link.Network()) {
        m_portCaption = QStringLiteral("Enlace:");
        m_speedCaption = QStringLiteral("Dirección:");
        const QString ip = ui(link.Address).trimmed();
        setPanelText(QStringLiteral("TxtPuerto"), LinkSettings::KindName(link.Kind).toUpper());
        // An empty address is spelled out instead of leaving a bare port: with port 5000 the label
        // reads "(sin dirección):5000".
        setPanelText(QStringLiteral("TxtVelocidad"), (ip.isEmpty() ? QStringLiteral("(sin dirección)") : ip) +
                                                         QLatin1Char(':') + QString::number(link.RemotePort));
    } else {
        m_portCaption = QStringLiteral("Puerto:");
        m_speedCaption = QStringLiteral("Velocidad:");
        setPanelText(QStringLiteral("TxtPuerto"), ui(link.Port));
        setPanelText(QStringLiteral("TxtVelocidad"), ui(link.Speed));
    }
    // Set here as well as in LoadText, since the kind of link may change with each selection.
    m_labels.value(QStringLiteral("LblPuerto"))->setText(m_portCaption);
    m_labels.value(QStringLiteral("lblvelocidad"))->setText(m_speedCaption);
    setPanelText(QStringLiteral("TxtPath"), m_state.SelectedFile());
    // The status on the panel belonged to the collector shown before, or to its earlier settings.
    resetStatusPanel();
    highlight(n);
}

// Returns the panel to "nothing read yet". The "0" it shows is not a known count: the invalid
// m_statusRead is what makes BorrarLecturas say that the number of readings is unknown. The mark
// of -1 keeps LookAtDisk from asking the journal about a status that is no longer shown.
void FormP::resetStatusPanel()
{
    setPanelText(QStringLiteral("FecActual"), QStringLiteral("00/00/0000"));
    setPanelText(QStringLiteral("CantRegis"), QStringLiteral("0"));
    m_statusRead = QDateTime();
    setPanelText(QStringLiteral("EstadoIdentificacion"), QStringLiteral("-----"));
    setPanelText(QStringLiteral("FechaUltimoBorrado"), QString());
    m_statusMark = -1;
}

void FormP::highlight(int n)
{
    // Builds the key form that the rows carry, three digits padded with zeros: 7 gives "K007" and
    // 100 gives "K100". When no row has the key, the list ends up with no selection and no marked
    // icon.
    const QString key = QStringLiteral("K%1").arg(n, 3, 10, QLatin1Char('0'));
    m_list->clearSelection();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        const bool selected = item->data(0, Qt::UserRole).toString() == key;
        item->setIcon(0, Pictures::Collector(selected));
        if (selected) {
            // Setting the current item from code does not emit itemClicked, so this does not lead
            // back into listClicked.
            m_list->setCurrentItem(item);
            item->setSelected(true);
        }
    }
}

// Loads the registry's current data for Cfg.RelojActivo, not for a number passed in, so after a
// change of selection it is called once MostrarConfig has run.
void FormP::FijarControles() { m_state.Registry.GetCurData(m_state.Cfg.RelojActivo); }

void FormP::listClicked()
{
    if (m_busy) return;
    QTreeWidgetItem* item = m_list->currentItem();
    if (!item) return;
    // Drops the letter and reads the three digits: "K007" gives "007" and so 7.
    const int n = item->data(0, Qt::UserRole).toString().mid(1, 3).toInt();
    ShowMessage(QString());
    MostrarConfig(n);
    FijarControles();
}

// A second click on the same column reverses the order, while another column starts ascending:
// clicks on 1, 1 and 2 give ascending, descending, ascending.
void FormP::headerClicked(int column)
{
    if (m_busy) return;
    if (column == m_sortColumn)
        m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        m_sortOrder = Qt::AscendingOrder;
    m_sortColumn = column;
    // This sorts once, not continuously, so rows added later are not put in order. Cells compare
    // as text: "10" comes before "9".
    m_list->sortItems(column, m_sortOrder);
    m_list->header()->setSortIndicatorShown(true);
    m_list->header()->setSortIndicator(column, m_sortOrder);
}

bool FormP::commandAvailable(Command command) const
{
    // A command needs the user's level and a handler; none runs while a device operation does.
    return !m_busy && Commands::Allowed(command, m_state.Users.GetLevel()) && bool(CommandTable::Find(command));
}

// A button the user's level does not allow is hidden, while a menu entry stays visible and is only
// disabled by refreshCommands.
void FormP::applyLevel()
{
    const qint16 level = m_state.Users.GetLevel();
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) it.value()->setVisible(Commands::Allowed(it.key(), level));
    refreshCommands();
}

void FormP::refreshCommands()
{
    // Run trusts these enabled states, so whatever changes an input of commandAvailable must call
    // this again; setBusy and applyLevel do.
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) it.value()->setEnabled(commandAvailable(it.key()));
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) it.value()->setEnabled(commandAvailable(it.key()));
    // Exit, help and the about box wait as well: a dialog opened now would hold the
    // running operation until it closes.
    for (QAction* a : std::as_const(m_named))
        if (std::find(m_actions.cbegin(), m_actions.cend(), a) == m_actions.cend()) a->setEnabled(!m_busy);
}

void FormP::setBusy(bool busy)
{
    // The flag is set before the refresh, because commandAvailable reads it.
    m_busy = busy;
    m_list->setEnabled(!busy);
    refreshCommands();
}

// The one way in for menu commands, buttons and the double click. A disabled action stops the
// command whichever way it was called, so the level and the busy state hold for all three.
void FormP::Run(Command command)
{
    if (m_busy) return;
    const QAction* a = m_actions.value(command);
    if (!a || !a->isEnabled()) return;
    const CommandTable::Handler handler = CommandTable::Find(command);
    if (!handler) return;
    ShowMessage(QString()); // the message line tells about this command from now on
    // The read-status and erase commands write their own audit lines, and so does the download
    // of every collector: one download line for each collector it reads.
    const bool ownAudit = command == Command::LeerEstado || command == Command::BorrarLecturas ||
                          command == Command::DescargarTodos;
    // The audit line is written before the handler runs, so a command that changes data does not
    // start when its line cannot be stored.
    if (!ownAudit && !audited(command)) return;
    // The command starts from what is on disk now, not from what another program replaced.
    LookAtDisk();
    // Run does not mark the window busy itself; LeerEstado and BorrarLecturas open a BusyScope
    // around their exchange with the collector. It has ended by the time they return, which the
    // second look at the disk needs.
    handler(*this);
    // These two commands get a full reload, whatever the file's stamp says. The look that follows
    // then finds the registry stamp renewed, and can still drop a status that a download has made
    // out of date.
    if (command == Command::Adquisidores || command == Command::CambiarIdentificacion) reloadRegistry();
    LookAtDisk();
}

// Writes the audit line and tells whether the command may go on. A result of 1 means that the line
// was stored. A failure stops only commands that change data, and the operator is told why; the
// others go on without a line.
bool FormP::audited(Command command)
{
    if (m_state.Audit.AddRecord(Commands::Caption(command)) == 1 || !Commands::ChangesData(command)) return true;
    Prompter::Get().Show(this, Commands::AuditRefusal(m_state.Audit.LastError()), Prompter::Icon::Critical,
                         Prompter::DefaultTitle());
    return false;
}

// Reads the registry again after a command that may have edited it. Unlike reloadChangedRegistry
// it does not compare records: the panels are filled anew and the status shown is dropped in every
// case.
void FormP::reloadRegistry()
{
    m_state.Registry.CargarRelojes();
    m_registryStamp = FileStamp::Of(m_state.Registry.FilePath());
    fillList();
    // A selected collector that was deleted gives way to the first one in use.
    int n = m_state.Cfg.RelojActivo;
    if (m_state.Registry.Deleted(n) == 1) {
        // Slots count from 1. If 3 was selected and deleted, 1 is deleted and 2 is in use, n
        // becomes 2. With no slot in use, n keeps the old number.
        for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) {
            if (m_state.Registry.Deleted(p) == 0) {
                n = p;
                break;
            }
        }
    }
    MostrarConfig(n);
}

// Brings the window up to date with what other programs wrote. It does nothing while busy, before
// the watch exists or when the watch says the window is not free, and the stamps stay as they
// were, so a later look still finds the difference.
void FormP::LookAtDisk()
{
    if (m_busy || !m_diskWatch || !m_diskWatch->WindowFree()) return;
    if (FileStamp::Of(m_state.Registry.FilePath()) != m_registryStamp) reloadChangedRegistry();
    // Stamps are compared again here even when the disk watch sent the signal, because Run calls
    // this too and one signal serves both files.
    if (FileStamp::Of(m_state.Cfg.FilePath()) != m_settingsStamp) reloadChangedSettings();
    // The panel says how many readings the collector held when it was read; a download since,
    // by this program or another one, may have erased them.
    if (m_statusMark >= 0 && !m_state.Db.ConnectionLost() &&
        DownloadJournal::RanSince(m_state.Db, m_statusReloj, m_statusMark))
        resetStatusPanel();
}

// Loads a registry that was replaced on disk and disturbs the operator as little as possible: the
// panels and the status read are renewed only when the selected collector itself changed or is
// gone.
void FormP::reloadChangedRegistry()
{
    ClsListaRelojes& reg = m_state.Registry;
    const int n = m_state.Cfg.RelojActivo;
    const bool registered = n >= 1 && n <= ClsListaRelojes::kSlots;
    // Taken before CargarRelojes overwrites the slots. It stays empty when the number is out of
    // range or the slot was deleted, so there is then no earlier record to match.
    const QByteArray before = registered && reg.Deleted(n) == 0 ? reg.Slot(n).ToRecord() : QByteArray();
    reg.CargarRelojes();
    m_registryStamp = FileStamp::Of(reg.FilePath());
    fillList();
    // fillList put the rows back in registry order; this restores the order the operator had
    // clicked.
    if (m_list->header()->isSortIndicatorShown()) m_list->sortItems(m_sortColumn, m_sortOrder);
    const bool stays = registered && reg.Deleted(n) == 0;
    if (stays && reg.Slot(n).ToRecord() == before) {
        // The same collector with the same settings: the panel and its status read stay.
        reg.GetCurData(n);
        // The rows are new items without icon or selection marks, so the highlight is set again
        // even though the collector is the same.
        highlight(n);
        return;
    }
    // The number changes only when the selected slot was deleted, and then to the lowest one in
    // use. If there is none, or the number was never a slot, it stays as it was.
    int next = n;
    if (registered && !stays) {
        for (int p = 1; p <= ClsListaRelojes::kSlots; ++p) {
            if (reg.Deleted(p) == 0) {
                next = p;
                break;
            }
        }
    }
    MostrarConfig(next);
    FijarControles();
}

void FormP::reloadChangedSettings()
{
    // The operator's selection is this window's own; the rest is the file's.
    m_state.Cfg.LoadCfgKeepingSelection();
    // The engine is given the time-out just read, so that it agrees with the reloaded settings.
    m_state.Engine.SetTimeOut(m_state.Cfg.TimeOut);
    m_settingsStamp = FileStamp::Of(m_state.Cfg.FilePath());
}

// DatabaseError has a handler of its own because its text comes from Message(), while the text of
// other exceptions arrives through what() in the local 8-bit encoding.
void FormP::LeerEstado()
{
    // Whatever fails unforeseen (the database the panel's mark comes from, say) is told.
    try {
        readStatus();
    } catch (const DatabaseError& e) {
        Prompter::Get().Show(this, QStringLiteral("ERROR AL INICIALIZAR: ") + e.Message(), Prompter::Icon::Critical,
                             Prompter::DefaultTitle());
    } catch (const std::exception& e) {
        Prompter::Get().Show(this, QStringLiteral("ERROR AL INICIALIZAR: ") + QString::fromLocal8Bit(e.what()),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
    }
}

// Asks the selected collector for its status and shows the reply. It has three ends: cancelled,
// failed, or the panel filled. Only the last one touches the panel, so after the other two the
// earlier status is still there.
void FormP::readStatus()
{
    // The result is not looked at: a status read goes on even if its audit line could not be
    // written.
    m_state.Audit.AddRecord(Commands::Caption(Command::LeerEstado));
    const QString collector = ui(m_state.Registry.M_Numero).trimmed();
    // Declared outside the block below so that the reply outlives it. When the block ends, the
    // wait box is closed and the window is free again before a message is shown.
    std::optional<OutcomeOf<CollectorStatus>> read;
    bool cancelled = false;
    {
        // The range from 0 to 0 given to the box below makes it show activity without a
        // percentage, as the length of the wait is not known.
        BusyScope busy(*this);
        // The collector may take its time: the operator sees that it is awaited and may give up.
        QProgressDialog wait(QStringLiteral("Esperando el estado del adquisidor %1…").arg(collector),
                             QStringLiteral("&Cancelar"), 0, 0, this);
        wait.setObjectName(QStringLiteral("DlgEspera"));
        wait.setWindowTitle(QStringLiteral("Leer Estado"));
        wait.setWindowModality(Qt::WindowModal);
        wait.setMinimumDuration(0);
        wait.setAutoReset(false);
        wait.setAutoClose(false);
        // The lambda refers to a local variable. That holds because the connection ends with the
        // box, which is destroyed before the variable is.
        connect(&wait, &QProgressDialog::canceled, this, [this, &cancelled] {
            cancelled = true;
            m_state.Engine.SetCancel(1);
        });
        wait.show();
        // The main window waits; the box's button must not.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        // The cancel flag lives in the engine, beyond this call. It is cleared before the exchange
        // so that an old request does not stop it, and again afterwards so that this one does not
        // stop the next command.
        m_state.Engine.SetCancel(0);
        read = CollectorSession(m_state).Status();
        m_state.Engine.SetCancel(0);
        QApplication::restoreOverrideCursor();
    }
    // A cancel takes precedence even if a reply came in at the last moment; that reply is
    // discarded.
    if (cancelled) {
        ShowMessage(QStringLiteral("Leer Estado cancelado: no se esperó más al adquisidor %1.").arg(collector));
        return;
    }
    // The first star opens the optional, which the block above has filled; the test is on the
    // outcome inside. The second star below reaches the status itself.
    if (!*read) {
        Prompter::Get().Show(this, QStringLiteral("Error al comunicarse con el adquisidor"), Prompter::Icon::Critical,
                             Prompter::DefaultTitle());
        return;
    }
    const CollectorStatus& s = **read;
    // The reply is used with month and day only, so the year comes from this computer's clock. A
    // date marked invalid shows "ERROR", still followed by the hour and minute received.
    QString fecha = s.DateValid ? shortDate(Clock::Today().year(), s.Month, s.Day) : QStringLiteral("ERROR");
    fecha += QLatin1Char(' ') + ui(s.Hour) + QLatin1Char(':') + ui(s.Minute);
    setPanelText(QStringLiteral("FecActual"), fecha);
    setPanelText(QStringLiteral("CantRegis"), ui(s.Count));
    // Remembers how far the journal had got at this read. LookAtDisk clears the panel once it
    // finds a later run for the same collector.
    m_statusMark = DownloadJournal::LastRunMark(m_state.Db);
    m_statusReloj = m_state.Registry.M_Numero.trimmed();
    m_statusRead = Clock::Now();
    m_countFromErase = false;
    // Cleared first, because a reply that does not tell the last erase skips the block below and
    // would leave the old date standing.
    setPanelText(QStringLiteral("FechaUltimoBorrado"), QString());
    if (s.TellsErase) {
        setPanelText(QStringLiteral("EstadoIdentificacion"), ui(s.Identification));
        const QString text = s.EraseDateValid ? shortDate(s.EraseYear, s.EraseMonth, s.EraseDay) : QStringLiteral(" -----");
        setPanelText(QStringLiteral("FechaUltimoBorrado"),
                     text + QLatin1Char(' ') + ui(s.EraseHour) + QLatin1Char(':') + ui(s.EraseMinute));
    }
    Prompter::Get().Beep();
    Prompter::Get().Show(this, QStringLiteral("Se ha recibido la información desde el adquisidor"),
                         Prompter::Icon::Exclamation, Prompter::DefaultTitle());
}

// Erases the readings of the selected collector once the operator agrees. The question names the
// collector and, if known, how many readings it held and when; then come the audit line, the erase
// itself and the message about its result.
void FormP::BorrarLecturas()
{
    // What is lost: the collector, and its readings as far as they are known without asking it.
    const ClsListaRelojes& reg = m_state.Registry;
    const QString description = ui(reg.m_Descrip).trimmed();
    QString what = QStringLiteral("Adquisidor %1").arg(ui(reg.M_Numero).trimmed()) +
                   (description.isEmpty() ? QString() : QStringLiteral(": ") + description) + QLatin1Char('\n');
    bool counted = false;
    // The count is taken from the panel's text. The "0" left by resetStatusPanel parses as well,
    // which is why m_statusRead has to be valid before the number is quoted.
    const qint64 held = PanelText(QStringLiteral("CantRegis")).trimmed().toLongLong(&counted);
    if (m_statusRead.isValid() && counted)
        what += QStringLiteral("Tenía %1 %2 %3 a las %4.")
                    .arg(SpanishTexts::Count(held), held == 1 ? QStringLiteral("lectura") : QStringLiteral("lecturas"),
                         m_countFromErase ? QStringLiteral("tras el borrado") : QStringLiteral("al leer su estado"),
                         m_statusRead.time().toString(QStringLiteral("HH:mm")));
    else
        what += QStringLiteral("No se sabe cuántas lecturas tiene: «Leer Estado» lo muestra antes de borrar.");
    if (!Prompter::Get().AskYesNo(this, QStringLiteral("¿ Desea borrar las Lecturas ? "), Prompter::Icon::Question,
                                  Prompter::DefaultTitle(), true, what))
        return;
    // Written after the question, so a refusal leaves no audit line, and before the erase, so that
    // nothing is erased when audited says no.
    if (!audited(Command::BorrarLecturas)) return;
    std::optional<Outcome> erased;
    {
        // The scope ends before the message boxes below, so they open with the normal cursor and
        // the commands enabled again.
        BusyScope busy(*this);
        erased = CollectorSession(m_state).Erase();
    }
    // The code is used to tell failures apart: a port that did not open has its own message,
    // NoCarrier gets none here, and the rest share the general one.
    const int rc = erased->Code();
    if (*erased) {
        ReadingsErased(m_state.Cfg.RelojActivo);
        Prompter::Get().Show(this, QStringLiteral("Las lecturas han sido borradas"), Prompter::Icon::Information,
                             Prompter::DefaultTitle());
    } else if (rc == ResultCode::PortNotOpened) {
        Prompter::Get().Show(this, QStringLiteral("No se pudo abrir el puerto de comunicaciones"),
                             Prompter::Icon::Critical, Prompter::DefaultTitle());
    } else if (rc != ResultCode::NoCarrier) {
        // The collector took the command but its count, read again, does not show it erased.
        if (rc == OutcomeCode::NotErased) ShowMessage(QStringLiteral("NO se pudieron borrar las lecturas: ") + erased->Reason());
        Prompter::Get().Show(this, QStringLiteral("NO se pudieron borrar las lecturas"), Prompter::Icon::Critical,
                             Prompter::DefaultTitle());
    }
}

void FormP::closeEvent(QCloseEvent* event)
{
    // Closing now would take the window away from under the operation that is using it, so the
    // request is dropped; the operator has to close again afterwards.
    if (m_busy) {
        event->ignore();
        return;
    }
    if (!m_unloaded) {
        // Set before anything else, because the message box below lets events run and a second
        // close could arrive meanwhile. The audit line, the save and the signal therefore happen
        // once.
        m_unloaded = true;
        m_state.Audit.AddRecord("<<--- Fin de sesi\xf3n");
        // A selection another program saved since the last look is not written over.
        if (FileStamp::Of(m_state.Cfg.FilePath()) != m_settingsStamp) reloadChangedSettings();
        // The program still ends; the operator learns that the selection was not kept.
        if (m_state.Cfg.SaveCfg() != 0)
            Prompter::Get().Show(this,
                                 QStringLiteral("No se pudo guardar la configuración: %1\n\nEl adquisidor "
                                                "seleccionado no se recordará la próxima vez.")
                                     .arg(m_state.Cfg.LastError()),
                                 Prompter::Icon::Warning, Prompter::DefaultTitle());
        // Sent after the save, so a receiver finds the settings already written, unless the save
        // failed.
        Q_EMIT unloaded();
    }
    event->accept();
}
