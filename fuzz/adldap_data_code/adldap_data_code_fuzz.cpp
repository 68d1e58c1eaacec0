// A directory server's message on a refused bind: any bytes give the
// status as converted or one of the data codes' statuses, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "adldap/ad_ldap_user.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const unsigned long st = adldap::ui_ad_data_code_status(text.c_str(), 23);
    if (st != 23 && st != 48 && st != 49) abort();
    return 0;
}
