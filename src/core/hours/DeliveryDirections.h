#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class ClsCfgFile;
class ClsTarjetas;
class DatabaseConnection;

// Whether a punch delivered to the HR suite opened or closed a stretch of work ("IN", "OUT"):
// its place in the pairing of its person's work day, as the worked hours pair it from the
// stored readings (the day's change hour and repeat window included). A repeat left out of the
// pairing, or a punch of no person, has none (""). Each person's day is paired once.
class DeliveryDirections
{
public:
    DeliveryDirections(DatabaseConnection& db, const ClsCfgFile& settings, const QString& startFolder);
    ~DeliveryDirections();

    // tag (stored text), legajo (the tag base's, may be empty), moment "yyyyMMddHHmm".
    QByteArray Of(const QByteArray& tag, const QByteArray& legajo, const QByteArray& moment);
    // Of() as a delivery pass asks for it; valid while this object lives.
    std::function<QByteArray(const QByteArray&, const QByteArray&, const QByteArray&)> Function();

private:
    DatabaseConnection& m_db;
    const ClsCfgFile& m_settings;
    QString m_tagFile;
    std::unique_ptr<ClsTarjetas> m_tags;
    QHash<QByteArray, QHash<qint64, QByteArray>> m_days; // person + day -> minute -> direction
};
