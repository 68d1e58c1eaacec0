/*
 * Builds a distinguished name in one string, putting a backslash before characters that would
 * otherwise read as syntax.
 */
#include "zkn_dn_text.h"

#include <stdio.h>
#include <string.h>

void zkn_dn_escape_value(const char* value, std::string& out) {
    if (value == nullptr) return;
    const size_t length = strlen(value);
    for (size_t i = 0; i < length; ++i) {
        const char c = value[i];
        const bool special = strchr("\"+,;<>\\", c) != nullptr;
        const bool leading = i == 0 && (c == '#' || c == ' ');
        const bool trailing = i + 1 == length && c == ' ';
        if (special || leading || trailing) out += '\\';
        out += c;
    }
}

std::string zkn_dn_build(const char* cn, const char* ou, const char* o, const char* c) {
    std::string dn = "CN=";
    zkn_dn_escape_value(cn, dn);
    if (ou != nullptr && *ou != 0) {
        dn += ",OU=";
        zkn_dn_escape_value(ou, dn);
    }
    dn += ",O=";
    zkn_dn_escape_value(o, dn);
    dn += ",C=";
    zkn_dn_escape_value(c, dn);
    return dn;
}
