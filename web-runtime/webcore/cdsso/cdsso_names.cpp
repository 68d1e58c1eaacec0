// This machine's name and domain as the tokens name them, and the search
// for a key named after a suffix of a host name.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "webcore/cdsso.h"
#include "webcore/kvw_net.h"

extern "C" {

char* cdsso_get_machine_name(void) {
    char host[256];
    if (gethostname(host, sizeof host) != 0) return nullptr;
    host[sizeof host - 1] = '\0';
    const char* configured = cdsso_get_network_interfaces();
    const char* name = configured != nullptr && *configured != '\0' ? configured : host;
    char* canonical = nullptr;
    unsigned long status = 0;
    dvwinet_gethostbyname2(name, &canonical, nullptr, nullptr, &status);
    if (status != 0) {
        std::free(canonical);
        return nullptr;
    }
    return canonical;
}

char* cdsso_get_domain_name(void) {
    char* machine = cdsso_get_machine_name();
    if (machine == nullptr) return nullptr;
    const char* dot = std::strchr(machine, '.');
    char* domain = dot != nullptr ? strdup(dot) : nullptr;
    std::free(machine);
    return domain;
}

void domain_search(const char* host, const char** position) {
    if (position == nullptr) return;
    *position = nullptr;
    if (host == nullptr) return;
    for (const char* dot = std::strchr(host, '.'); dot != nullptr; dot = std::strchr(dot + 1, '.')) {
        if (cdsso_keytab_search(dot + 1) == 0) {
            *position = dot + 1;
            return;
        }
    }
}

}  // extern "C"
