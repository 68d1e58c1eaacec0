// The label that names this proxy instance inside a session cookie shared
// by several instances of one domain.
#ifndef KX_AUTHN_INSTANCE_KEY_H
#define KX_AUTHN_INSTANCE_KEY_H

#include <string>

// The label's key when [session] instance-label-key is not set. It only
// turns an instance name into a label (no secret), but every server sharing
// a domain cookie must use the same one.
inline constexpr const char* kDefaultInstanceLabelKey = "kv-shared-domain-cookie-label1";

// *out = base64 of the instance name (with its NUL) under triple DES with
// the first 24 bytes of labelKey (null: the default), then ":". The same
// name and key always give the same label. 0 or a status.
unsigned long make_instance_key(const char* instanceName, const char* labelKey, std::string* out);

#endif
