// The exported form of a credential: one line of text, safe in an HTTP
// header, "KVPAC1:" + base64url(attributes) + "." + base64url(HMAC-SHA256),
// the MAC taken under a key shared by cooperating servers.
#ifndef KV_AZN_EXPORTED_CREDS_H
#define KV_AZN_EXPORTED_CREDS_H

#include <string>
#include <string_view>

#include "attr_list.h"

namespace kvazn {

inline constexpr std::string_view kPacPrefix = "KVPAC1:";
inline constexpr size_t kPacKeyBytes = 32;
// Bound on an exported credential taken from outside input.
inline constexpr size_t kMaxPacText = 64 * 1024;

// Reads a key file: 64 hexadecimal digits (blanks around ignored). false
// with a description when the file is missing, unreadable or malformed.
bool readPacKey(const std::string& path, Bytes& key, std::string& error);
// Writes a fresh random key to a new 0600 file (never over an existing one).
bool createPacKey(const std::string& path, std::string& error);

std::string exportCredential(const AttrList& attrs, const Bytes& key);
// 0 on success, else the minor code of the refusal (AZN_MINOR_PAC_*).
unsigned importCredential(std::string_view text, const Bytes& key, AttrList& attrs);

}  // namespace kvazn

#endif
