#include "zkn/zkn_authn_type.h"

#include <pthread.h>
#include <string.h>


namespace {

struct Row {
    ZKNAuthnType code;
    const char* name;
};

const Row kNames[] = {
    {zkn_authn_code('B', 'A'), "basicAuthRFC2617"},
    {zkn_authn_code('C', 'D'), "zelqCDSSO"},
    {zkn_authn_code('C', 'T'), "certificate"},
    {zkn_authn_code('E', 'C'), "zelqECSSO"},
    {zkn_authn_code('F', 'I'), "zelqEAI"},
    {zkn_authn_code('F', 'M'), "formsPassword"},
    {zkn_authn_code('F', 'O'), "zelqFailoverCookie"},
    {zkn_authn_code('H', 'H'), "zelqHTTPHeader"},
    {zkn_authn_code('I', 'P'), "zelqIPAddress"},
    {zkn_authn_code('L', 'T'), "tokenRUVO"},
    {zkn_authn_code('S', 'U', 'S'), "zelqCDSSO"},
    {zkn_authn_code('S', 'U', 'C'), "certificate"},
    {zkn_authn_code('S', 'U', 'T'), "twoFactor"},
    {zkn_authn_code('S', 'P', 'K'), "kerberos"},
    {zkn_authn_code('S', 'P', 'N'), "ntlm"},
    {zkn_authn_code('N', 'T'), "ntlm"},
    {zkn_authn_code('T', 'K'), "twoFactor"},
    {zkn_authn_code('U', 'N'), "unauth"},
    {zkn_authn_code('W', 'S'), "zelqWebServerAuthentication"},
    {zkn_authn_code('Y', 'T', 'A'), "zelqIPAddress"},
    {zkn_authn_code('Y', 'T', ' '), "zelqYTUser"},
    {zkn_authn_code('Y', 'T', 'L'), "zelqYTUser"},
    {zkn_authn_code('Y', 'T', 'U'), "zelqYTUser"},
    {zkn_authn_code('Y', 'T', 'C'), "zelqYTCreds"},
    {zkn_authn_code('S', 'U', 'H'), "zelqHTTPHeader"},
    {zkn_authn_code('S', 'U', 'P'), "passwordOther"},
};

// Names back to codes: "passwordOther" is the forms code, not S U P.
const Row kCodes[] = {
    {zkn_authn_code('B', 'A'), "basicAuthRFC2617"},  {zkn_authn_code('C', 'D'), "zelqCDSSO"},
    {zkn_authn_code('C', 'T'), "certificate"},        {zkn_authn_code('E', 'C'), "zelqECSSO"},
    {zkn_authn_code('F', 'I'), "zelqEAI"},            {zkn_authn_code('F', 'M'), "formsPassword"},
    {zkn_authn_code('F', 'O'), "zelqFailoverCookie"}, {zkn_authn_code('H', 'H'), "zelqHTTPHeader"},
    {zkn_authn_code('S', 'P', 'K'), "kerberos"},      {zkn_authn_code('T', 'K'), "twoFactor"},
    {zkn_authn_code('W', 'S'), "zelqWebServerAuthentication"},
    {zkn_authn_code('Y', 'T', 'C'), "zelqYTCreds"},   {zkn_authn_code('L', 'T'), "tokenRUVO"},
    {zkn_authn_code('U', 'N'), "unauth"},             {zkn_authn_code('F', 'M'), "passwordOther"},
    {zkn_authn_code('I', 'P'), "zelqIPAddress"},      {zkn_authn_code('Y', 'T', 'U'), "zelqYTUser"},
    {zkn_authn_code('S', 'P', 'N'), "ntlm"},
};

}  // namespace

const char* zkn_authn_map_authn_type(ZKNAuthnType code, bool identityAssertionDefault) {
    for (const Row& row : kNames)
        if (row.code == code) return row.name;
    return identityAssertionDefault ? "identityAssertion" : nullptr;
}

ZKNAuthnType zkn_authn_map_authn_type(const ZKNStringRef& name) {
    // Eighteen names: a walk is as quick as a table look-up and needs no
    // once-only set-up.
    for (const Row& row : kCodes) {
        if (strlen(row.name) == static_cast<size_t>(name.getLen()) &&
            memcmp(row.name, name.getData(), static_cast<size_t>(name.getLen())) == 0)
            return row.code;
    }
    return 0;
}
