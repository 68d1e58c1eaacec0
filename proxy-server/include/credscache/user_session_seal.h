// Sealing of the key field of user session identifiers: AES-256-GCM under a
// key derived (HKDF-SHA-256, its own label) from the shared credential key.
// Layout: 12-byte nonce, ciphertext (of the kind's 4 bytes and the
// identifier), 16-byte tag.
#ifndef KX_CREDSCACHE_USER_SESSION_SEAL_H
#define KX_CREDSCACHE_USER_SESSION_SEAL_H

#include <cstddef>
#include <string>

constexpr std::size_t kUserSessionSealOverhead = 12 + 4 + 16;

// The kind bytes are sealed with the field. false on any failure.
bool user_session_seal(const unsigned char* data, std::size_t length, const unsigned char kind[4],
                       std::string* sealed);
// false for a field that does not open under this key and kind.
bool user_session_open(const unsigned char* sealed, std::size_t length, const unsigned char kind[4],
                       std::string* data);

#endif
