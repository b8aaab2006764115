#pragma once

#include <QByteArray>

// Salted password hashes (Argon2id, libsodium's text form holding salt, limits and hash).
namespace PasswordHash {

// A fresh salt and the hash of the password; empty when hashing failed (out of memory).
QByteArray Make(const QByteArray& password);
// Whether the password matches the stored hash text. An empty or malformed hash never
// matches, nor one whose cost is out of bounds (it is not even computed).
bool Verify(const QByteArray& hash, const QByteArray& password);

// What makes a stored hash text unusable, whatever password is typed.
enum class Fault {
    None,
    Missing,   // empty
    Malformed, // not a hash text of ours
    TooCostly, // its limits ask for more memory or passes than any hash we make, many times over
};
Fault Check(const QByteArray& hash);
// Overwrites a password buffer in place.
void Wipe(QByteArray& password);

// Hashing costs for tests only (the stored text carries its own limits, so verifying keeps working).
void UseMinimumCostForTests();

} // namespace PasswordHash
