/*
 * Feeds the pieces in order through init, update and final of whichever library the build picks,
 * writing the 32-byte result straight into the returned array.
 */
#include "delivery/HmacSha256.h"

#ifdef QUENTO_HMAC_OPENSSL
#include <openssl/core_names.h>
#include <openssl/evp.h>
#else
#include <sodium.h>
#endif

QByteArray HmacSha256(QByteArrayView key, std::initializer_list<QByteArrayView> pieces)
{
    QByteArray mac(32, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(mac.data());
#ifdef QUENTO_HMAC_OPENSSL
    // Fetched on the first call and kept for the process, since looking an algorithm up costs far
    // more than using it.
    static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    char digest[] = "SHA256";
    // Length 0 makes OpenSSL measure the zero-terminated name itself.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
    EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), size_t(key.size()), params);
    for (QByteArrayView p : pieces) EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(p.data()), size_t(p.size()));
    size_t length = 0;
    EVP_MAC_final(ctx, out, &length, size_t(mac.size()));
    EVP_MAC_CTX_free(ctx);
#else
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), size_t(key.size()));
    // Piece boundaries leave no trace: "ab", "c" gives the same result as "abc".
    for (QByteArrayView p : pieces)
        crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(p.data()), quint64(p.size()));
    crypto_auth_hmacsha256_final(&state, out);
#endif
    return mac;
}
