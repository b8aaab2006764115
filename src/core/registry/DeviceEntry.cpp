/*
 * Converts registry slots between fixed-length disk records and the fields the program works with.
 * Reading takes a record of layouts 1 to 7, field by field in file order, and brings it to the
 * current widths; writing produces the current layout alone. Both follow the same field order, so
 * a field added or widened has to change in the reader, the writer and the length table together.
 * Texts stay padded in the slot; those of the link are trimmed when taken out and fitted again
 * when stored.
 */
#include "registry/DeviceEntry.h"

#include <cstring>

namespace {

// Reads the fields of one record in order. Bytes past the end of the record read as zeros.
class RecordReader
{
public:
    RecordReader(const char* data, qsizetype size) : m_data(data), m_size(size) {}

    // Low byte first: the bytes 59 1B (hex) give 0x1B59, which is 7001. The position moves on even
    // past the end of the record, so later reads see zeros too.
    qint16 Int16()
    {
        const quint16 v = quint16(byteAt(m_pos) | (byteAt(m_pos + 1) << 8));
        m_pos += 2;
        return qint16(v);
    }

    qint32 Int32()
    {
        quint32 v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | byteAt(m_pos + i);
        m_pos += 4;
        return qint32(v);
    }

    // `width` bytes of the record, stored into a field of `fieldWidth` bytes.
    QByteArray Text(int width, int fieldWidth)
    {
        QByteArray raw(width, '\0');
        // Once earlier reads have passed the end, m_size - m_pos is negative, and the lower bound
        // turns that into nothing to copy. With 3 bytes left of a 5-byte field, 3 are copied and 2
        // stay NUL.
        const qsizetype present = qBound(qsizetype(0), m_size - m_pos, qsizetype(width));
        if (present > 0) std::memcpy(raw.data(), m_data + m_pos, std::size_t(present));
        m_pos += width;
        return DeviceEntry::Fit(raw, fieldWidth);
    }

private:
    quint32 byteAt(qsizetype i) const { return i < m_size ? quint8(m_data[i]) : 0u; }

    const char* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

// Shifts the unsigned value, so negative numbers keep their two's complement bytes: -2 is written
// as FE FF.
void PutInt16(QByteArray& out, qint16 v)
{
    const quint16 u = quint16(v);
    out.append(char(u & 0xFF)).append(char(u >> 8));
}

void PutInt32(QByteArray& out, qint32 v)
{
    const quint32 u = quint32(v);
    for (int i = 0; i < 4; ++i) out.append(char((u >> (8 * i)) & 0xFF));
}

constexpr qint32 kDefaultPort = 7001;

} // namespace

DeviceEntry::DeviceEntry()
    : Numero(kNumeroWidth, ' '), Archivo(kArchivoWidth, ' '), Path(kPathWidth, ' '), Descrip(kDescripWidth, ' '),
      ArchivoHabil(kArchivoHabilWidth, ' ')
{
    Link.Port = QByteArray(kPuertoWidth, ' ');
    Link.Speed = QByteArray(kVelocidadWidth, ' ');
    Link.Phone = QByteArray(kTelefonoWidth, ' ');
    Link.Address = QByteArray(kIPWidth, ' ');
}

DeviceEntry DeviceEntry::Default()
{
    DeviceEntry e;
    e.Version = kCurrentVersion;
    e.Prg = 1;
    e.Numero = Fit("1", kNumeroWidth);
    e.Modelo = 2;
    e.Link.Port = Fit("COM1", kPuertoWidth);
    e.Link.Speed = Fit("9600", kVelocidadWidth);
    e.Archivo = Fit("devdat.txt", kArchivoWidth);
    e.FHora = 1;
    e.TipoNumero = 2;
    e.Descrip = Fit("Adquisidor 1", kDescripWidth);
    e.Link.LocalPort = kDefaultPort;
    e.Link.RemotePort = kDefaultPort;
    return e;
}

// Each length is the sum of what FromRecord reads for that version: 7 is one byte longer than 6
// because the port text grew from 4 bytes to 5.
int DeviceEntry::RecordLength(int version)
{
    switch (version) {
    case 1: return 143;
    case 2: return 443;
    case 3: return 468;
    case 4: return 570;
    case 5: return 572;
    case 6: return 580;
    case 7: return kRecordLength;
    default: return 0;
    }
}

DeviceEntry DeviceEntry::FromRecord(const char* record, qsizetype size, int version)
{
    Q_ASSERT(version >= 1 && version <= kCurrentVersion);
    RecordReader r(record, size);
    DeviceEntry e;
    e.Version = r.Int16();
    e.Prg = r.Int16();
    e.Numero = r.Text(1, kNumeroWidth);
    e.Modelo = r.Int16();
    // The layouts differ in the middle of the record too, not only at its end, so reading with the
    // wrong version would shift the fields that follow.
    e.Link.Port = r.Text(version >= 7 ? 5 : 4, kPuertoWidth);
    e.Link.Speed = r.Text(5, kVelocidadWidth);
    e.Link.Phone = r.Text(version >= 3 ? 25 : 15, kTelefonoWidth);
    e.BorrarFlag = r.Int16();
    e.Archivo = r.Text(100, kArchivoWidth);
    e.ArchivoFecha = r.Int16();
    e.FHora = r.Int16();
    e.Link.Noise = r.Int16();
    e.TipoNumero = r.Int16();
    e.Activo = r.Int16();
    // Fields an older layout lacks keep the blank texts and zeros of a fresh entry.
    if (version >= 2) {
        e.Path = r.Text(250, kPathWidth);
        e.Descrip = r.Text(50, kDescripWidth);
    }
    if (version >= 3) e.Link.Address = r.Text(15, kIPWidth);
    if (version >= 4) {
        e.tipo = r.Int16();
        e.ArchivoHabil = r.Text(100, kArchivoHabilWidth);
    }
    if (version >= 5) e.Link.Kind = LinkKind(r.Int16());
    if (version >= 6) {
        e.Link.LocalPort = r.Int32();
        e.Link.RemotePort = r.Int32();
    } else {
        e.Link.LocalPort = kDefaultPort;
        e.Link.RemotePort = kDefaultPort;
    }
    // A record read as version 7 keeps the number it holds, even a different one; only converted
    // records are renumbered.
    if (version < kCurrentVersion) e.Version = kCurrentVersion;
    return e;
}

QByteArray DeviceEntry::ToRecord() const
{
    QByteArray out;
    out.reserve(kRecordLength);
    // The record is in the current layout whatever the slot holds; a slot never loaded holds
    // version 0, and a 0 in record 1 would make the next load drop the whole file.
    PutInt16(out, kCurrentVersion);
    PutInt16(out, Prg);
    // The fields are public and may have been assigned texts of other lengths, so each is fitted
    // again here; one byte too many would move all later fields.
    out.append(Fit(Numero, kNumeroWidth));
    PutInt16(out, Modelo);
    out.append(Fit(Link.Port, kPuertoWidth));
    out.append(Fit(Link.Speed, kVelocidadWidth));
    out.append(Fit(Link.Phone, kTelefonoWidth));
    PutInt16(out, BorrarFlag);
    out.append(Fit(Archivo, kArchivoWidth));
    PutInt16(out, ArchivoFecha);
    PutInt16(out, FHora);
    PutInt16(out, Link.Noise);
    PutInt16(out, TipoNumero);
    PutInt16(out, Activo);
    out.append(Fit(Path, kPathWidth));
    out.append(Fit(Descrip, kDescripWidth));
    out.append(Fit(Link.Address, kIPWidth));
    PutInt16(out, tipo);
    out.append(Fit(ArchivoHabil, kArchivoHabilWidth));
    PutInt16(out, qint16(Link.Kind));
    PutInt32(out, Link.LocalPort);
    PutInt32(out, Link.RemotePort);
    Q_ASSERT(out.size() == kRecordLength);
    return out;
}

QByteArray DeviceEntry::Fit(const QByteArray& text, int width)
{
    if (text.size() >= width) return text.left(width);
    return text + QByteArray(width - text.size(), ' ');
}

QByteArray DeviceEntry::Trimmed(const QByteArray& stored)
{
    qsizetype begin = 0;
    qsizetype end = stored.size();
    auto blank = [](char c) { return c == ' ' || c == '\0'; };
    while (begin < end && blank(stored[begin])) ++begin;
    while (end > begin && blank(stored[end - 1])) --end;
    // A text of blanks alone leaves begin equal to end, which gives an empty result; blanks
    // between other characters stay.
    return stored.mid(begin, end - begin);
}

LinkSettings DeviceEntry::UsedLink() const
{
    LinkSettings link = Link;
    for (QByteArray* text : {&link.Port, &link.Speed, &link.Phone, &link.Address}) *text = Trimmed(*text);
    return link;
}

void DeviceEntry::StoreLink(const LinkSettings& link)
{
    Link = link;
    Link.Port = Fit(link.Port, kPuertoWidth);
    Link.Speed = Fit(link.Speed, kVelocidadWidth);
    Link.Phone = Fit(link.Phone, kTelefonoWidth);
    // Trimmed before fitting so that leading blanks do not use up the width: one space before a
    // 15-character address would push out its last character. The other texts keep their leading
    // blanks.
    Link.Address = Fit(Trimmed(link.Address), kIPWidth);
    Link.ConnectTimeout = 0;
}
