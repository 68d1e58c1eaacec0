// What the switch-user module makes of the posted form's fields: whether
// the mechanism is one the form offers, the authentication type its name
// stands for, and where the browser may be sent after the switch.
#ifndef ZKN_SU_FIELDS_H
#define ZKN_SU_FIELDS_H

#include <string>
#include <string_view>

#include "zkn/zkn_authn_type.h"

/* The mechanism occurs in the offered list (one "<OPTION>name\n" per
 * mechanism) as a substring: a part of an offered name passes here and is
 * refused by the authentication service. An empty mechanism never passes. */
bool zkn_su_mechanism_offered(std::string_view optionList, std::string_view mechanism);

/* The type code a switch under the mechanism is recorded with, by the
 * mechanism's fifth character. */
ZKNAuthnType zkn_su_authn_type(std::string_view mechanism);

/* The destination after a switch or the return page after it: the target
 * when local reports it acceptable (this server), else "/". */
std::string zkn_su_safe_target(std::string_view target, bool local);

#endif
