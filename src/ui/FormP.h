#pragma once

#include "session/Commands.h"
#include "app/FileStamp.h"

#include <QHash>
#include <QDateTime>
#include <QMainWindow>

class DiskWatch;
class ProcessState;
class QAction;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The main window: the collectors, the selected one's settings and last status, and every
// command of the program in menus and four buttons, as the user's level allows.
class FormP : public QMainWindow
{
    Q_OBJECT
public:
    explicit FormP(ProcessState& state, QWidget* parent = nullptr);
    ~FormP() override;

    void LoadText();
    void MostrarConfig(int n);
    void FijarControles();

    // Runs a menu command: its audit line, then its handler. Refused while a device
    // operation runs or when the user's level does not allow it.
    void Run(Command command);

    // The commands that act on the window itself.
    void LeerEstado();
    void BorrarLecturas();

    // A device operation runs: no other command, list click or column click meanwhile, and
    // every command shows disabled.
    bool Busy() const { return m_busy; }
    class BusyScope
    {
    public:
        explicit BusyScope(FormP& w);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        FormP& m_w;
    };

    ProcessState& State() { return m_state; }
    QAction* Action(Command command) const { return m_actions.value(command); }
    QAction* NamedAction(const QString& objectName) const;
    QTreeWidget* List() const { return m_list; }
    // A panel value as a whole, also when the label shows it cut.
    QString PanelText(const QString& labelName) const;
    QPushButton* Button(Command command) const { return m_buttons.value(command); }

    // The message line at the foot of the window: what the last command did.
    void ShowMessage(const QString& text);
    // The collector at `position` (registry) was emptied by a download with erase: the panel's
    // count says so when it is the selected one.
    void ReadingsErased(int position);
    QString Message() const;

    // Shows what other programs on the folder changed on disk: the collector list (the
    // selection kept), the settings, and a status panel that a later download of the selected
    // collector made old. Waits while a command or a dialog is open: it looks again when the
    // window is back.
    void LookAtDisk();

Q_SIGNALS:
    void unloaded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildControls();
    void applyLevel();
    bool commandAvailable(Command command) const;
    void refreshCommands();
    void setPanelText(const QString& labelName, const QString& text);
    void fillList();
    void reloadRegistry();
    // The collector list from quedev.dat as it is now; the selected collector stays selected
    // while it is in the registry, and its panel stays as it was while its settings do.
    void reloadChangedRegistry();
    void reloadChangedSettings();
    // The list's item of collector n becomes the selected one.
    void highlight(int n);
    void resetStatusPanel();
    void watchJournal();
    // The read-status command itself; LeerEstado tells what it did not foresee.
    void readStatus();
    // Writes the command's audit line; false, after saying why, when a command that changes
    // data could not write it.
    bool audited(Command command);
    void listClicked();
    void headerClicked(int column);
    void setBusy(bool busy);
    QLabel* label(const QString& name, QWidget* parent);

    ProcessState& m_state;
    QHash<Command, QAction*> m_actions;
    QHash<Command, QPushButton*> m_buttons;
    QHash<QString, QLabel*> m_labels;
    QHash<QString, QAction*> m_named;
    QTreeWidget* m_list = nullptr;
    QLabel* m_logo = nullptr;
    QLabel* m_message = nullptr;
    QString m_portCaption = QStringLiteral("Puerto:");
    QString m_speedCaption = QStringLiteral("Velocidad:");
    int m_sortColumn = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    bool m_busy = false;
    // When the selected collector's status was last read (the panel's count is then its
    // count); invalid until it is read.
    QDateTime m_statusRead;
    bool m_countFromErase = false; // the count is the none left by an erase of this program
    bool m_unloaded = false;
    DiskWatch* m_diskWatch = nullptr;
    FileStamp m_registryStamp;
    FileStamp m_settingsStamp;
    // The status panel's reading, while it shows one: the downloads stored until then, and
    // the collector it was read from.
    qint64 m_statusMark = -1;
    QByteArray m_statusReloj;
};
