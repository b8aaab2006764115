#include "users/PasswordHash.h"

#include <sodium.h>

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

bool Verify(const QByteArray& hash, const QByteArray& password)
{
    ensureInit();
    if (hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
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
