// The table of authentication type names. Two names share the forms bit:
// reading accepts both, writing gives the first.
#include "authn/authn_type.h"

#include <string>
#include <unordered_map>

namespace {

struct TypeName {
    const char* name;
    unsigned long bit;
};

constexpr TypeName kTypeNames[] = {
    {"zelqFailoverCookie", AUTH_TYPE_FAILOVER}, {"zelqCDSSO", AUTH_TYPE_CDSSO},
    {"certificate", AUTH_TYPE_CERT},            {"twoFactor", AUTH_TYPE_TOKEN},
    {"formsPassword", AUTH_TYPE_FORMS},         {"passwordOther", AUTH_TYPE_FORMS},
    {"basicAuthRFC2617", AUTH_TYPE_BASIC},      {"zelqHTTPHeader", AUTH_TYPE_HTTP_HEADER},
    {"zelqIPAddress", AUTH_TYPE_IP_ADDRESS},    {"zelqECSSO", AUTH_TYPE_ECSSO},
    {"kerberos", AUTH_TYPE_SPNEGO},             {"zelqEAI", AUTH_TYPE_EAI},
    {"tokenRUVO", AUTH_TYPE_RUVO},
};

struct Maps {
    std::unordered_map<std::string, unsigned long> byName;
    std::unordered_map<unsigned long, const char*> byBit;
    Maps() {
        for (const TypeName& row : kTypeNames) {
            byName.emplace(row.name, row.bit);  // the first row of a name wins
            byBit.emplace(row.bit, row.name);   // the first name of a bit wins
        }
    }
};

// Built on first use (or by authn_type_map_init at start) and only read
// afterwards; the static's initialisation is thread-safe.
const Maps& maps() {
    static const Maps built;
    return built;
}

}  // namespace

void authn_type_map_init(unsigned long* status) {
    *status = 0;
    (void)maps();
}

const char* authn_type_bit_to_string(unsigned long bit) {
    const auto found = maps().byBit.find(bit);
    return found != maps().byBit.end() ? found->second : nullptr;
}

unsigned long authn_type_string_to_bit(const char* name) {
    if (name == nullptr) return 0;
    const auto found = maps().byName.find(name);
    return found != maps().byName.end() ? found->second : 0;
}
