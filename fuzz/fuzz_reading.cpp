// Arbitrary bytes as a raw reading: parsing and both file lines must never crash; a tag
// that parses must fit the configured digit count.
#include "config/ClsCfgFile.h"
#include "readings/clsRegistro.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    ClsCfgFile cfg;
    cfg.Longtag = qint16(data[0] % 10);
    cfg.ModoLegajo = data[0] & 0x80 ? 1 : 0;
    cfg.Delimitador = (data[0] & 0x40) ? "\t" : ",";
    const QByteArray raw(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    clsRegistro r(cfg);
    r.parseFecha(raw);
    r.parseHora(raw);
    r.parseReloj(raw);
    r.parseLector(raw);
    try {
        r.parseTarjeta(raw);
        if (r.getTarjeta().size() != cfg.Longtag) std::abort();
    } catch (const ReadingError&) {
    }
    r.parseDescripcion(raw.left(40));
    (void)r.getFecha();
    (void)r.getFileRecord();
    (void)r.getFileRecordWithError();
    return 0;
}
