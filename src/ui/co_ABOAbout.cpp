/*
 * Lays out the about dialog in its constructor and answers clicks on it. A left click on the
 * picture or the address label reaches eventFilter, which passes the home page to
 * Help::OpenWebPage; the system information button runs StartSysInfo. That method looks a path up
 * through GetKeyValue and readRegistry, then starts it through launch. Both helpers prefer a
 * function set by SetRegistryReader or SetLauncher over the system's own; these are shared by the
 * whole program, so one that is set stays in force for later dialogs until it is replaced.
 */
#include "ui/co_ABOAbout.h"

#include "ui/Help.h"
#include "ui/Pictures.h"
#include "ui/Prompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <QVersionNumber>

namespace {

// A function-local static, built on first use and empty until SetRegistryReader fills it. An empty
// std::function tests false, which is how readRegistry knows to go to the system. It is returned
// by reference so that the setter assigns to this same object.
co_ABOAbout::RegistryReader& registryReader()
{
    static co_ABOAbout::RegistryReader current;
    return current;
}

// The same arrangement for starting programs, tested by launch.
co_ABOAbout::Launcher& launcher()
{
    static co_ABOAbout::Launcher current;
    return current;
}

// Nothing and an empty text are different answers here: a value that exists but holds no
// characters comes back as an empty string, not as nullopt.
std::optional<QString> readRegistry(const QString& root, const QString& key, const QString& value)
{
    // Asked before the platform split, so a replacement reader also works on systems without a
    // registry.
    if (registryReader()) return registryReader()(root, key, value);
#ifdef Q_OS_WIN
    // Root and key become one native path, such as HKEY_LOCAL_MACHINE\SOFTWARE\..., and the value
    // is then looked up by name inside it.
    const QSettings settings(root + QLatin1Char('\\') + key, QSettings::NativeFormat);
    if (settings.status() != QSettings::NoError || !settings.contains(value)) return std::nullopt;
    const QVariant v = settings.value(value);
    // Only text values are wanted here; a number or binary value counts as not there.
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
#else
    // There is no registry here, so neither value is ever found.
    Q_UNUSED(root);
    Q_UNUSED(key);
    Q_UNUSED(value);
    return std::nullopt;
#endif
}

// True means only that the program was started: it runs detached, and its exit is not waited for.
// The path goes in as the program with an empty argument list, so spaces in it do not split it.
bool launch(const QString& program)
{
    if (launcher()) return launcher()(program);
    return QProcess::startDetached(program, {});
}

// Major, minor and revision, whatever the program's version text holds beyond them.
QString versionText()
{
    const QVersionNumber v = QVersionNumber::fromString(QCoreApplication::applicationVersion());
    return QStringLiteral("%1.%2.%3").arg(v.majorVersion()).arg(v.minorVersion()).arg(v.microVersion());
}

QFrame* engravedLine(QWidget* parent, const char* name)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// The widgets are children of the dialog, which deletes them; only the picture and the address
// label are kept as members, because eventFilter compares against them.
co_ABOAbout::co_ABOAbout(const QString& homePage, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_homePage(homePage)
{
    setObjectName(QStringLiteral("co_ABOAbout"));
    setWindowTitle(QStringLiteral("Acerca de ..."));
    setWindowIcon(Pictures::AppIcon());
    setModal(true);
    // A copy of the current palette with only the window background changed, so the other colours
    // stay as they were.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("picIcon"));
    m_picture->setPixmap(Pictures::AboutPicture(64));
    m_picture->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_picture->setCursor(Qt::PointingHandCursor);
    m_picture->setToolTip(homePage);
    // QLabel has no clicked signal, so the dialog watches the label's events itself.
    m_picture->installEventFilter(this);
    top->addWidget(m_picture, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("Quento"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSize(12);
    titleFont.setBold(true);
    title->setFont(titleFont);
    texts->addWidget(title);
    auto* version = new QLabel(QStringLiteral("Versión ") + versionText(), this);
    version->setObjectName(QStringLiteral("lblVersion"));
    texts->addWidget(version);

    QFont small = font();
    // Relative to the dialog's own font, and fractional: 9 points become 8.1, which the integer
    // setPointSize could not hold.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    auto* notice1 = new QLabel(
        QStringLiteral("Administración de adquisidores de control de asistencia y acceso: estado, descarga de "
                       "lecturas, base de tags, informes y auditoría."),
        this);
    notice1->setObjectName(QStringLiteral("lblDescription"));
    notice1->setWordWrap(true);
    // A word-wrapped label can shrink to a narrow column; the minimum gives the fixed-size layout
    // a sensible width to work out the height from.
    notice1->setMinimumWidth(380);
    notice1->setFont(small);
    texts->addWidget(notice1);
    auto* notice2 = new QLabel(QStringLiteral("© Tavin. Todos los derechos reservados."), this);
    notice2->setObjectName(QStringLiteral("lblCopyright"));
    notice2->setFont(small);
    texts->addWidget(notice2);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    layout->addWidget(engravedLine(this, "Line1"));
    m_web = new QLabel(homePage, this);
    m_web->setObjectName(QStringLiteral("lblWeb"));
    m_web->setAlignment(Qt::AlignCenter);
    QFont webFont = m_web->font();
    webFont.setBold(true);
    webFont.setItalic(true);
    m_web->setFont(webFont);
    m_web->setCursor(Qt::PointingHandCursor);
    m_web->setAttribute(Qt::WA_Hover);
    m_web->installEventFilter(this);
    layout->addWidget(m_web);
    layout->addWidget(engravedLine(this, "Line2"));

    auto* bottom = new QHBoxLayout;
    auto* warning = new QLabel(
        QStringLiteral("Advertencia: este programa está protegido por las leyes de derechos de autor y por los "
                       "tratados internacionales. La reproducción o distribución no autorizadas de este programa, "
                       "o de cualquier parte del mismo, pueden dar lugar a sanciones civiles y penales."),
        this);
    warning->setObjectName(QStringLiteral("lblDisclaimer"));
    warning->setWordWrap(true);
    QFont warningFont = font();
    warningFont.setPointSizeF(warningFont.pointSizeF() * 0.8);
    warning->setFont(warningFont);
    QPalette grey = warning->palette();
    grey.setColor(QPalette::WindowText, QColor(64, 64, 64));
    warning->setPalette(grey);
    warning->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    warning->setMinimumWidth(330);
    bottom->addWidget(warning, 1);

    auto* buttons = new QVBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("Aceptar"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* sysInfo = new QPushButton(QStringLiteral("&Info. del sistema..."), this);
    sysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    // A push button in a dialog is auto-default unless told otherwise. With this off, focus on it
    // does not take the default role from Aceptar, so Enter still closes the box.
    sysInfo->setAutoDefault(false);
    connect(sysInfo, &QPushButton::clicked, this, &co_ABOAbout::StartSysInfo);
    buttons->addWidget(ok);
    buttons->addWidget(sysInfo);
    buttons->addStretch();
    bottom->addLayout(buttons);
    layout->addLayout(bottom);

    // A fixed box sized to its contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    ok->setFocus();
}

co_ABOAbout::~co_ABOAbout() = default;

// Static like GetKeyValue, so a replacement can be set and used without any dialog.
void co_ABOAbout::SetRegistryReader(RegistryReader reader) { registryReader() = std::move(reader); }
void co_ABOAbout::SetLauncher(Launcher l) { launcher() = std::move(l); }

bool co_ABOAbout::GetKeyValue(const QString& keyRoot, const QString& keyName, const QString& valueName,
                              QString& keyValue)
{
    const std::optional<QString> raw = readRegistry(keyRoot, keyName, valueName);
    if (!raw) {
        keyValue.clear();
        return false;
    }
    keyValue = *raw;
    // Registry text can carry its terminating null as part of the value, which would spoil a path
    // built from it. One null at most is dropped.
    if (keyValue.endsWith(QChar(u'\0'))) keyValue.chop(1);
    return true;
}

// Tries two registry places in turn. The second is looked up only when the first is absent: a path
// found in the first that fails to start leads straight to the message.
void co_ABOAbout::StartSysInfo()
{
    const QString root = QStringLiteral("HKEY_LOCAL_MACHINE");
    QString path;
    // This value is taken as the full path of the program and started as it is.
    if (GetKeyValue(root, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"), QStringLiteral("PATH"), path)) {
        if (launch(path)) return;
    } else if (GetKeyValue(root, QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"),
                           QStringLiteral("MSINFO"), path)) {
        // This value is a folder, so the file name is added: "C:\Info" gives
        // "C:\Info\MSINFO32.EXE" on Windows. The file must exist before a start is tried.
        const QString program = path + QDir::separator() + QStringLiteral("MSINFO32.EXE");
        if (QFileInfo::exists(program) && launch(program)) return;
    }
    // Reached when neither value is found, when the file does not exist, or when the start fails;
    // a successful start has already returned.
    Prompter::Get().Show(this, QStringLiteral("Información del sistema no disponible"), Prompter::Icon::None,
                         Prompter::DefaultTitle());
}

void co_ABOAbout::setWebUnderline(bool on)
{
    QFont f = m_web->font();
    // Setting a font makes the label update its layout and repaint, so nothing is done when the
    // underline is already right.
    if (f.underline() == on) return;
    f.setUnderline(on);
    m_web->setFont(f);
}

// Sees the events of the two labels before they do. Enter and Leave only switch the underline and
// then go on to the label; a left-button release is used up here.
bool co_ABOAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_web) {
        if (event->type() == QEvent::Enter) setWebUnderline(true);
        else if (event->type() == QEvent::Leave) setWebUnderline(false);
    }
    // The type is tested before the cast, which holds only for mouse events. Other buttons fall
    // through to the base class.
    if ((watched == m_web || watched == m_picture) && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Help::OpenWebPage(m_homePage);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
