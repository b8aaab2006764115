#include "delivery/WebhookBody.h"

#include <QString>

namespace {
// A reading is about 140 bytes of JSON: reserved once, the buffer is not copied as it grows.
constexpr qsizetype kPerReading = 192;
constexpr char kHex[] = "0123456789abcdef";
} // namespace

WebhookBody::WebhookBody(QByteArrayView batchKey, qsizetype readings) : m_key(batchKey.toByteArray())
{
    m_out.reserve(64 + readings * kPerReading);
    m_out.append("{\"lecturas\":[");
}

void WebhookBody::ascii(QByteArrayView s)
{
    for (char c : s) {
        if (c == '"' || c == '\\' || quint8(c) < 0x20 || quint8(c) >= 0x80) {
            text(QString::fromLatin1(s.data(), s.size())); // rare: text() has the escapes
            return;
        }
    }
    m_out.append('"');
    m_out.append(s);
    m_out.append('"');
}

// A JSON string written as UTF-8, with QJsonDocument's escapes: \" \\ \b \f \n \r \t and
// \u00xx for the other control characters; the rest as it is.
void WebhookBody::text(QStringView s)
{
    const qsizetype at = m_out.size();
    m_out.resize(at + 2 + s.size() * 6); // the most one UTF-16 unit takes
    char* o = m_out.data() + at;
    *o++ = '"';
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t u = s[i].unicode();
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\') {
                *o++ = char(u);
                continue;
            }
            *o++ = '\\';
            switch (u) {
            case '"': *o++ = '"'; break;
            case '\\': *o++ = '\\'; break;
            case '\b': *o++ = 'b'; break;
            case '\f': *o++ = 'f'; break;
            case '\n': *o++ = 'n'; break;
            case '\r': *o++ = 'r'; break;
            case '\t': *o++ = 't'; break;
            default:
                *o++ = 'u';
                *o++ = '0';
                *o++ = '0';
                *o++ = kHex[u >> 4];
                *o++ = kHex[u & 0xf];
            }
        } else if (u < 0x800) {
            *o++ = char(0xC0 | (u >> 6));
            *o++ = char(0x80 | (u & 0x3F));
        } else {
            if (QChar::isHighSurrogate(u) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                u = QChar::surrogateToUcs4(char16_t(u), s[++i].unicode());
                *o++ = char(0xF0 | (u >> 18));
                *o++ = char(0x80 | ((u >> 12) & 0x3F));
            } else {
                if (QChar::isSurrogate(u)) u = QChar::ReplacementCharacter; // half a pair: no character
                *o++ = char(0xE0 | (u >> 12));
            }
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
            *o++ = char(0x80 | (u & 0x3F));
        }
    }
    *o++ = '"';
    m_out.truncate(o - m_out.constData());
}

void WebhookBody::Add(QByteArrayView id, QStringView tag, QStringView legajo, QStringView descripcion,
                      QByteArrayView momento, QStringView adquisidor, bool valida)
{
    // QJsonObject keeps its keys sorted: adquisidor, descripcion, id, legajo, momento, tag, valida.
    m_out.append(m_first ? "{\"adquisidor\":" : ",{\"adquisidor\":");
    m_first = false;
    text(adquisidor);
    m_out.append(",\"descripcion\":");
    text(descripcion);
    m_out.append(",\"id\":");
    ascii(id);
    m_out.append(",\"legajo\":");
    text(legajo);
    m_out.append(",\"momento\":");
    ascii(momento);
    m_out.append(",\"tag\":");
    text(tag);
    m_out.append(valida ? ",\"valida\":true}" : ",\"valida\":false}");
}

QByteArray WebhookBody::Take()
{
    m_out.append("],\"lote\":");
    ascii(m_key);
    m_out.append('}');
    return std::move(m_out);
}
