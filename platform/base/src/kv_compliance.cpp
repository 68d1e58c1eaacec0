// The installation's TLS compliance mode: "tls-compliance" of stanza [ssl]
// in the base runtime's configuration file. An installation that sets none
// runs without a compliance mode ("none").
#include <mutex>
#include <string>

#include "kv/kv_base.h"
#include "kv_conf_file.h"

extern "C" const char* getCompliance(void) {
    static std::once_flag once;
    static std::string mode;
    std::call_once(once, [] {
        const auto value = kvbase::conf_value("ssl", "tls-compliance");
        mode = value && !value->empty() ? *value : "none";
    });
    return mode.c_str();
}
