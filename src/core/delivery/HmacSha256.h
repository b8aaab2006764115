#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <initializer_list>

// HMAC-SHA256 of the pieces one after the other, without joining them first. OpenSSL's where
// the build has it (about ten times Qt's speed on a batch's body), libsodium's otherwise.
QByteArray HmacSha256(QByteArrayView key, std::initializer_list<QByteArrayView> pieces);
