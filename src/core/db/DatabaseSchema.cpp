/*
 * Holds the statements that build an empty database and runs them in list order on a connection
 * the caller has already opened. The order matters, since each index needs its table to exist
 * first. The file check looks only at the file system and needs no connection.
 */
#include "db/DatabaseSchema.h"

#include "db/DatabaseConnection.h"

#include <QFileInfo>

namespace DatabaseSchema {

const QStringList& CreationTexts()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid between
    // calls.
    static const QStringList texts = {
        QStringLiteral("create table ver(verver int);"),
        QStringLiteral("insert into ver values(1);"),
        QStringLiteral("create table aud(audfec VARCHAR(40) NOT NULL,audva1 INT,auddes VARCHAR(100) NOT NULL,"
                       "audusr VARCHAR(40) NOT NULL,audfyh VARCHAR(12) NOT NULL,audva2 INT)"),
        QStringLiteral("CREATE INDEX audIaudfyh ON aud(audfyh);"),
        QStringLiteral("create table usu(usuf01 INT,usuf02 INT,usuf03 VARCHAR(40) NOT NULL,"
                       "usuf04 VARCHAR(40) NOT NULL,usuf05 VARCHAR(10) NOT NULL)"),
        QStringLiteral("create table reg(regfyh VARCHAR(12) NOT NULL,regfec VARCHAR(16) NOT NULL,"
                       "reghor VARCHAR(8) NOT NULL,regrel VARCHAR(4) NOT NULL,reglec VARCHAR(4) NOT NULL,"
                       "regnum VARCHAR(16) NOT NULL,regnun VARCHAR(8) NOT NULL,regdow VARCHAR(12) NOT NULL,"
                       "regfl1 INT,regfl2 INT,regfl3 INT,regnre VARCHAR(2) NOT NULL,regdes VARCHAR(40) NOT NULL)"),
        QStringLiteral("CREATE INDEX regIfyh ON reg(regfyh);"),
        QStringLiteral("CREATE INDEX regIdow ON reg(regdow);"),
        QStringLiteral("CREATE INDEX regIco1 ON reg(regfyh,regnun);"),
    };
    return texts;
}

void Create(DatabaseConnection& connection)
{
    // No text says IF NOT EXISTS: on a database that already has ver, the first one is refused.
    for (const QString& text : CreationTexts()) connection.Execute(text);
}

// A folder at this path gives false.
bool FileExists(const QString& path) { return QFileInfo(path).isFile(); }

} // namespace DatabaseSchema
