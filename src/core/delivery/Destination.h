#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A system the punches are handed on to. Its settings never hold a secret: only where to read
// it (a credential file or an environment variable).
struct Destination
{
    enum class Kind { Webhook, ErpNext, Folder };

    qint64 Id = 0;
    QString Name;
    Kind Type = Kind::Webhook;
    bool Enabled = true;
    QString Url;            // webhook, erpnext
    QString Folder;         // carpeta
    QString CredentialFile; // its first line is the secret
    QString CredentialEnv;  // or this variable holds it
    QString Field = QStringLiteral("legajo"); // what identifies the employee: "legajo" or "tag"
    QString Method;         // erpnext: the method path; empty for the current one
    QString EmployeeField;  // erpnext: employee_fieldname; empty for attendance_device_id
    QString CaFile;         // extra certificates to trust
    // erpnext, what the HR suite takes besides the punch itself:
    bool SendDirection = false;   // log_type IN/OUT from the pairing of the person's work day
    QString Latitude;             // fixed coordinates of the punches, when the HR settings ask
    QString Longitude;            // for them ("" none)
    bool SkipAutoAttendance = false;
    QStringList ShiftTypes;       // shift types whose "Last Sync of Checkin" a pass advances
    QString Proxy;          // the proxy of its requests; empty: https_proxy / http_proxy / no_proxy

    static QString KindName(Kind kind);
    static bool ParseKind(const QString& name, Kind* kind);
    QString KindName() const { return KindName(Type); }

    // The settings as stored (JSON, no secret) and back.
    QByteArray SettingsText() const;
    void ReadSettings(const QByteArray& text);

    // Why the destination cannot be used as written, in the operator's words; empty when it can.
    // Plain http only to this machine: anything else would carry punches and signatures in clear.
    QString Problem() const;
    // Why the name cannot be a destination's (empty, too long, control characters); empty when
    // it can.
    static QString NameProblem(const QString& name);
    static bool IsLoopbackUrl(const QString& url);
    // An erpnext credential: "api_key:api_secret", one colon, no blanks.
    static bool CredentialShapeOk(const QByteArray& secret);
    // Problem(), then whether the secret can be read (a file open to others is refused now,
    // not at the first delivery) and has the shape its kind needs.
    QString Check(const QString& startFolder) const;
    // The audit line of a change, without any secret (Windows-1252).
    QByteArray AuditLine(const QString& action) const;

    static constexpr const char* kErpNextMethod =
        "hrms.hr.doctype.employee_checkin.employee_checkin.add_log_based_on_employee_field";
    static constexpr const char* kErpNextEmployeeField = "attendance_device_id";
};
