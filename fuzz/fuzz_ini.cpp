// Arbitrary bytes as quento.ini: the reader and the settings loader must take anything,
// and a save must read back the same settings.
#include "config/ClsCfgFile.h"
#include "config/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IniFile ini;
    ini.SetText(bytes);
    ini.ReadValue("COMMON", "VERSION", "0");
    ini.WriteValue("COMMON", "FFECHA", "dd\\/mm\\/YYYY");
    IniFile again;
    again.SetText(ini.Text());
    if (again.ReadValue("COMMON", "FFECHA", "") != "dd\\/mm\\/YYYY") std::abort();

    static QTemporaryDir dir;
    const QString path = dir.filePath("quento.ini");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(bytes);
    }
    ClsCfgFile cfg;
    cfg.Init(path);
    cfg.LoadCfg();
    if (cfg.SaveCfg() != 0) return 0;
    ClsCfgFile reread;
    reread.Init(path);
    reread.LoadCfg();
    if (reread.Longtag != cfg.Longtag || reread.TimeOut != cfg.TimeOut || reread.RelojActivo != cfg.RelojActivo)
        std::abort();
    return 0;
}
