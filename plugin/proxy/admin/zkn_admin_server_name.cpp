// The server name of the administration tasks.
#include "zkn/admin/zkn_admin_server_name.h"

#include <unistd.h>

#include "zkn/zkn_config_items.h"

std::string zkn_admin_server_name() {
    if (const char* configured = zkn_get_azn_server_name(); configured != nullptr && *configured != '\0')
        return configured;
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "kvsarnikd";
    const std::string name = host;
    return "kvsarnikd-" + name.substr(0, name.find('.'));
}
