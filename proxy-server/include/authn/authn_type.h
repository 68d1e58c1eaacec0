// Names of the authentication types, for the records that say how a user
// authenticated.
#ifndef KX_AUTHN_AUTHN_TYPE_H
#define KX_AUTHN_AUTHN_TYPE_H

// The name of an authentication type bit, or null when the bit names no
// known type.
const char* authn_type_bit_to_string(unsigned long bit);
// The bit of a type name (exact text), 0 for a name no type has.
unsigned long authn_type_string_to_bit(const char* name);

// Stand-in only: names a type bit for the tests (null name: forgets it),
// until the authentication layer knows its types.
void authn_type_standin_set(unsigned long bit, const char* name);

#endif
