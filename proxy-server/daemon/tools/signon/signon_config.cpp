/*
 * Loads the local domain of stanza "ssl" through a table of configuration items and reports each
 * failure as QNFWA0625E.
 */
#include "signon_config.h"

#include <cstdlib>

#include "webcore/kvw_config.h"
#include "wwa_msgs.h"

namespace signon {

unsigned long readProxyConfig(const CgiRequest& request, ProxyConfig& config) {
    if (!request.hasConfigFile || request.configFile.empty()) return QNFWA0625E;
    char* domain = nullptr;
    config_item_t items[] = {{CONFIG_TYPE_STANZA, "ssl", nullptr, nullptr, 0, 0},
                             {CONFIG_TYPE_STRING_OR_NULL, "ssl", "ssl-local-domain", &domain, 1, 0}};
    const bool loaded = config_item_load(request.configFile.c_str(), items, 2);
    // A domain left null becomes "" and is no error by itself; free() accepts the null pointer.
    config.localDomain = domain != nullptr ? domain : "";
    std::free(domain);
    return loaded ? 0 : QNFWA0625E;
}

}  // namespace signon
