// Stand-in of the ICAP table's look-up: no ICAP server is configured, so
// every resource name is unknown, unless a test registered a server for it.
#include <map>
#include <mutex>
#include <string>

#include "templates/icap_server.h"
#include "templates/templates_standins.h"

namespace {
std::mutex serversMutex;
std::map<std::string, ICAPServer*>& servers() {
    static std::map<std::string, ICAPServer*> table;
    return table;
}
}  // namespace

ICAPServer* icap_find_server(const char* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(serversMutex);
    auto found = servers().find(name);
    return found != servers().end() ? found->second : nullptr;
}

void icap_standin_set_server(const char* name, ICAPServer* server) {
    if (name == nullptr) return;
    std::lock_guard<std::mutex> hold(serversMutex);
    if (server == nullptr) servers().erase(name);
    else servers()[name] = server;
}

std::size_t ICAPServerTable::entryCount() const {
    std::lock_guard<std::mutex> hold(serversMutex);
    return servers().size();
}
