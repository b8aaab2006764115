#include "users/PasswordHash.h"

#include <sodium.h>

#include <QRegularExpression>

#include <atomic>
#include <stdexcept>

namespace {
std::atomic<bool> minimumCost{false};

void ensureInit()
{
    static const int rc = sodium_init();
    if (rc < 0) throw std::runtime_error("libsodium could not be initialised");
}
} // namespace

namespace PasswordHash {

QByteArray Make(const QByteArray& password)
{
    ensureInit();
    char out[crypto_pwhash_STRBYTES];
    const unsigned long long ops = minimumCost ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t mem = minimumCost ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    if (crypto_pwhash_str(out, password.constData(), size_t(password.size()), ops, mem) != 0) return {};
    return QByteArray(out);
}

Fault Check(const QByteArray& hash)
{
    ensureInit();
    if (hash.isEmpty()) return Fault::Missing;
    // crypto_pwhash_str always writes a 16-byte salt and a 32-byte hash (22 and 43 characters):
    // a shorter tail may still decode, and would read as a wrong password instead of damage.
    static const QRegularExpression layout(QStringLiteral(
        "^\\$argon2id\\$v=19\\$m=([0-9]{1,12}),t=([0-9]{1,12}),p=([0-9]{1,3})\\$[A-Za-z0-9+/]{22}\\$[A-Za-z0-9+/]{43}$"));
    const QRegularExpressionMatch m = layout.match(QString::fromLatin1(hash));
    if (hash.size() >= crypto_pwhash_STRBYTES || !m.hasMatch()) return Fault::Malformed;
    // Far above the sensitive limits (1 GiB, 4 passes): one check would take minutes or all memory.
    const qulonglong kib = m.captured(1).toULongLong();
    const qulonglong passes = m.captured(2).toULongLong();
    if (kib > 2 * crypto_pwhash_MEMLIMIT_SENSITIVE / 1024 || passes > 8 * crypto_pwhash_OPSLIMIT_SENSITIVE)
        return Fault::TooCostly;
    const QByteArray terminated = hash + '\0';
    // libsodium reads salt and hash back: -1 when it cannot.
    if (crypto_pwhash_str_needs_rehash(terminated.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                       crypto_pwhash_MEMLIMIT_INTERACTIVE) < 0)
        return Fault::Malformed;
    return Fault::None;
}

bool Verify(const QByteArray& hash, const QByteArray& password)
{
    ensureInit();
    if (Check(hash) != Fault::None) return false;
    const QByteArray terminated = hash + '\0';
    return crypto_pwhash_str_verify(terminated.constData(), password.constData(), size_t(password.size())) == 0;
}

void Wipe(QByteArray& password)
{
    if (!password.isEmpty()) sodium_memzero(password.data(), size_t(password.size()));
    password.clear();
}

void UseMinimumCostForTests() { minimumCost = true; }

} // namespace PasswordHash
