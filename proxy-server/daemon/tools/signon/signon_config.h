// The part of the reverse proxy's configuration file the sign-on password
// programs read: the local policy domain of stanza "ssl".
#ifndef SIGNON_CONFIG_H
#define SIGNON_CONFIG_H

#include <string>

#include "signon_request.h"

namespace signon {

struct ProxyConfig {
    std::string localDomain;  // "" when not configured
};

// 0, or 0x38cf0271 when there is no configuration file or its stanza "ssl"
// cannot be loaded.
unsigned long readProxyConfig(const CgiRequest& request, ProxyConfig& config);

}  // namespace signon

#endif
