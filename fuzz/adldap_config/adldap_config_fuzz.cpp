// The adapter's configuration file: any bytes as the file give a status
// and never a crash; an accepted file names a primary domain and a bind
// DN, and reading the upgraded file again is accepted too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adldap/ad_ldap_handle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        char name[] = "/tmp/adldap-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite("[bexa-registry]\n", 1, 16, f);
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    adldap::RegistryHandle h;
    std::string trace;
    const unsigned long st = adldap::AD_LDAP_read_cfgfile(path, h, "", "", false, "default", trace);
    if (st == 0) {
        if (h.primary < 0 || h.primaryDC.empty() || h.bindDn.empty()) abort();
        adldap::RegistryHandle again;
        if (adldap::AD_LDAP_read_cfgfile(path, again, "", "", false, "default", trace) != 0) abort();
    }
    return 0;
}
