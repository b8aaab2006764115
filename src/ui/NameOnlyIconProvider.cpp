#include "ui/NameOnlyIconProvider.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QMimeDatabase>

namespace {

// Only the name decides: QMimeDatabase::mimeTypesForFileName never opens the file.
QMimeType typeByName(const QFileInfo& info)
{
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(info.fileName());
    return types.isEmpty() ? QMimeType() : types.constFirst();
}

// Application-wide filter: a file model's first event (the listing that its gatherer thread
// posts, a timer) comes before its first list of files is shown, and the provider swaps in there.
class FileModelGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto* model = qobject_cast<QFileSystemModel*>(watched)) {
            if (model->iconProvider() != NameOnlyIconProvider::Shared())
                model->setIconProvider(NameOnlyIconProvider::Shared());
        }
        return QObject::eventFilter(watched, event);
    }
};

// The list's date column shows day first, as every date of the program, whatever the
// system's locale says (Qt's model writes the system's short format).
class DayFirstDates : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (index.column() == kModifiedColumn && role == Qt::DisplayRole) {
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const QDateTime modified = files->lastModified(mapToSource(index));
                return modified.isValid() ? modified.toString(QStringLiteral("dd/MM/yyyy HH:mm")) : QString();
            }
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    static constexpr int kModifiedColumn = 3;
};

} // namespace

QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const
{
    if (info.isDir()) return icon(Folder);
    const QMimeType type = typeByName(info);
    if (!type.isValid()) return icon(File);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), icon(File)));
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const
{
    if (info.isDir()) return QStringLiteral("Carpeta");
    const QMimeType type = typeByName(info);
    if (type.isValid() && !type.comment().isEmpty()) return type.comment();
    return info.suffix().isEmpty() ? QStringLiteral("Archivo")
                                   : QStringLiteral("Archivo %1").arg(info.suffix());
}

NameOnlyIconProvider* NameOnlyIconProvider::Shared()
{
    static NameOnlyIconProvider provider;
    return &provider;
}

void NameOnlyIconProvider::Apply(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(Shared());
    dialog.setProxyModel(new DayFirstDates(&dialog));
}

void NameOnlyIconProvider::ApplyToChildren(QObject& dialog)
{
    for (QFileSystemModel* model : dialog.findChildren<QFileSystemModel*>())
        model->setIconProvider(Shared());
}

void NameOnlyIconProvider::GuardFileModels(QApplication& app)
{
    static FileModelGuard* guard = nullptr;
    if (guard) return;
    // A native file dialog that Qt's own dialogs open (the print dialog's browse button) may
    // be a toolkit's that reads files to guess their type, in this process: Qt's dialogs only.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    guard = new FileModelGuard(&app);
    app.installEventFilter(guard);
}
