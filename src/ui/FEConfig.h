#pragma once

#include <QDialog>
#include <QMap>

class BackgroundWork;
class ServerProbe;
struct DatabaseServer;
class FormP;
class WaitLine;
class HoursRulesBox;
class ProcessState;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class ClsCfgFile;

// The settings of quento.ini: checks the operator's changes, writes the file, and only then
// hands the new values to the settings object and the protocol engine.
class FEConfig : public QDialog
{
    Q_OBJECT
public:
    // `owner`, when given, has its texts reloaded after a confirmed change.
    explicit FEConfig(ProcessState& state, FormP* owner = nullptr);

    // The serial ports listed in the port section: COM1 to COM16 and any other the file maps.
    static constexpr int kListedPorts = 16;

    // Shown and stored date formats, in list order.
    static QStringList ShownFormats();
    static QList<QByteArray> StoredFormats();
    // Delimiter names, in list order, and the separator each one stores.
    static QStringList DelimiterNames();
    static QByteArray DelimiterOf(int position);

    QComboBox* CmbFofe() const { return m_fofe; }
    QLineEdit* Digi() const { return m_digi; }
    QLineEdit* TimeOut() const { return m_timeOut; }
    QLineEdit* TXTTimeOutModem() const { return m_timeOutModem; }
    QComboBox* CmbDelimitador() const { return m_delimitador; }
    QCheckBox* ChkBackup() const { return m_backup; }
    QCheckBox* ChkModoVirtual() const { return m_modoVirtual; }
    QCheckBox* ChkDuplicados() const { return m_duplicados; }
    QCheckBox* ChkModoLegajo() const { return m_modoLegajo; }
    QTableWidget* LvPuertos() const { return m_ports; }
    HoursRulesBox* Horas() const { return m_horas; }
    // The device box of a COM number in the port section, or nullptr.
    QComboBox* DeviceBox(int comNumber) const;

    // The database group: the engine, then the server fields, enabled only for a server.
    QComboBox* CmbMotor() const { return m_motor; }
    QLineEdit* TxtServidor() const { return m_servidor; }
    QLineEdit* TxtPuerto() const { return m_puerto; }
    QLineEdit* TxtNombre() const { return m_nombre; }
    QLineEdit* TxtUsuario() const { return m_usuario; }
    QComboBox* CmbSsl() const { return m_ssl; }
    QPushButton* CmdProbar() const { return m_probar; }
    // The engines in list order, as MOTOR stores them, and libpq's sslmode values.
    static QStringList EngineNames();
    static QStringList SslModes();
    // Shown after a saved change of the database: the one in use stays until the next start.
    static QString NextStartText();

public Q_SLOTS:
    void mnuOK_Click();
    void mnuCancel_Click();
    void cmdProbar_Click();

private:
    void showProbe(const DatabaseServer& server, const ServerProbe& probe);

Q_SIGNALS:
    // A trial of the server's settings ended and its answer was shown.
    void probeEnded();

private:
    void fill();
    QGroupBox* buildPorts();
    QGroupBox* buildBase();
    void fillBase();
    void motorChanged();
    // The [BASE] values typed, written into `into` (a copy of the settings in use); false, with
    // the message shown, when one is unusable. With SQLite the server values stay as they were.
    bool baseFromForm(ClsCfgFile* into);
    void chkModoLegajoChanged(bool checked);
    // The port section as a map; false (with the message shown) when a device text is unusable.
    bool portsFromTable(QMap<int, QString>* ports);
    void refuse(const QString& text, bool warning = false);

    ProcessState& m_state;
    FormP* m_owner;
    QComboBox* m_fofe;
    QLineEdit* m_digi;
    QLineEdit* m_timeOut;
    QLineEdit* m_timeOutModem;
    QComboBox* m_delimitador;
    QCheckBox* m_backup;
    QCheckBox* m_modoVirtual;
    QCheckBox* m_duplicados;
    QCheckBox* m_modoLegajo;
    QTableWidget* m_ports;
    HoursRulesBox* m_horas;
    QMap<int, QComboBox*> m_deviceBoxes;
    QComboBox* m_motor;
    QLineEdit* m_servidor;
    QLineEdit* m_puerto;
    QLineEdit* m_nombre;
    QLineEdit* m_usuario;
    QComboBox* m_ssl;
    QPushButton* m_probar;
    BackgroundWork* m_probe = nullptr; // the server is tried on a thread of its own
    WaitLine* m_probeWait = nullptr;
    QList<QWidget*> m_serverOnly;
};
