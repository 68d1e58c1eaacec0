// Names of the authentication types, for the session store and the audit
// records that say how a user authenticated.
#ifndef KX_AUTHN_AUTHN_TYPE_H
#define KX_AUTHN_AUTHN_TYPE_H

// Authentication-type bits (valid_auth_types, auth_type_used).
enum : unsigned int {
    AUTH_TYPE_FAILOVER = 0x1,
    AUTH_TYPE_CDSSO = 0x2,
    AUTH_TYPE_CERT = 0x4,
    AUTH_TYPE_TOKEN = 0x8,
    AUTH_TYPE_FORMS = 0x10,
    AUTH_TYPE_BASIC = 0x20,
    AUTH_TYPE_HTTP_HEADER = 0x40,
    AUTH_TYPE_IP_ADDRESS = 0x80,
    AUTH_TYPE_ECSSO = 0x100,
    AUTH_TYPE_SPNEGO = 0x200,
    AUTH_TYPE_EAI = 0x400,
    AUTH_TYPE_RUVO = 0x800,
};

// Builds both name maps; once, at start (0 or QNFWA0150E).
void authn_type_map_init(unsigned long* status);
// The name of an authentication type bit (static text), or null when the
// bit names no known type.
const char* authn_type_bit_to_string(unsigned long bit);
// The bit of a type name (exact text), 0 for a name no type has.
unsigned long authn_type_string_to_bit(const char* name);

#endif
