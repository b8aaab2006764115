#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// The about box: the program's name, version, the maker's notices and web address (a
// click on it or on the picture opens the home page) and the system-information launcher.
class co_ABOAbout : public QDialog
{
    Q_OBJECT
public:
    explicit co_ABOAbout(const QString& homePage, QWidget* parent = nullptr);
    ~co_ABOAbout() override;

    // Starts the system's information tool named in the registry, or says it is not there.
    void StartSysInfo();
    // Reads the text value `valueName` of key `keyName` under root `keyRoot` (such as
    // "HKEY_LOCAL_MACHINE") into `keyValue`, without a trailing null character. False, and
    // an empty `keyValue`, when the key or the value cannot be read.
    static bool GetKeyValue(const QString& keyRoot, const QString& keyName, const QString& valueName,
                            QString& keyValue);

    // Tests stand in for the registry and for starting a program; nullptr puts the
    // system's own back. The reader gives a value's raw text, or nothing when it is absent.
    using RegistryReader = std::function<std::optional<QString>(const QString& root, const QString& key,
                                                                const QString& value)>;
    using Launcher = std::function<bool(const QString& program)>;
    static void SetRegistryReader(RegistryReader reader);
    static void SetLauncher(Launcher launcher);

    QString HomePage() const { return m_homePage; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setWebUnderline(bool on);

    QString m_homePage;
    QLabel* m_picture = nullptr;
    QLabel* m_web = nullptr;
};
