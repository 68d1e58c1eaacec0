// Mechanisms that this server does not offer yet: their enabling keys must
// stay "none", so that a configuration never seems to switch on a login
// that nothing would perform.
#ifndef KX_AUTHN_AUTHN_UNBUILT_H
#define KX_AUTHN_AUTHN_UNBUILT_H

// The first enabling key of such a mechanism whose value is not "none" (case
// ignored; a missing key counts as "none"): its stanza and key, else false.
bool authn_find_unbuilt_mechanism(const char** stanza, const char** key);

// At configuration load: ends the process with status 1, naming the stanza
// and key, when such a key is set.
void authn_refuse_unbuilt_mechanisms();

#endif
