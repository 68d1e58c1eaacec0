// PINs are kept as salted PBKDF2-HMAC-SHA-256 hashes
// ("pbkdf2-sha256:<iterations>:<salt hex>:<hash hex>"), compared in
// constant time.
#ifndef KVACE_PIN_HASH_H
#define KVACE_PIN_HASH_H

#include <string>
#include <string_view>

namespace kvace {

// The stored form of a PIN with a fresh random salt; empty on failure.
std::string hashPin(std::string_view pin);
// True when the PIN is the one the stored form was made from.
bool pinMatches(std::string_view stored, std::string_view pin);

}  // namespace kvace

#endif
