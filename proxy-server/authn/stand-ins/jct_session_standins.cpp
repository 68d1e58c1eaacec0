// Stand-ins for the session cache and e-community single sign-on queries
// that virtual-host junctions make until the authentication subsystem lands.
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "junctions/jct_seams.h"
#include "wns_msgs.h"

namespace {
std::mutex cacheMutex;
bool remoteCache = false;
std::vector<std::string>& replicaSets() {
    static std::vector<std::string> sets;
    return sets;
}
}  // namespace

bool authn_cache_is_remote() {
    std::lock_guard<std::mutex> hold(cacheMutex);
    return remoteCache;
}

unsigned long authn_cache_get_key(const char* replicaSet, std::string* key) {
    std::lock_guard<std::mutex> hold(cacheMutex);
    for (const auto& name : replicaSets()) {
        if (replicaSet != nullptr && name == replicaSet) {
            if (key != nullptr) *key = name;
            return 0;
        }
    }
    return QNFNS1065E;
}

void authn_cache_standin_set_remote(bool remote, const char* knownReplicaSets) {
    std::lock_guard<std::mutex> hold(cacheMutex);
    remoteCache = remote;
    replicaSets().clear();
    std::istringstream in(knownReplicaSets != nullptr ? knownReplicaSets : "");
    std::string name;
    while (in >> name) replicaSets().push_back(name);
}

bool ecsso_enabled_for(bool) { return false; }

bool ecsso_cookie_domain_and_key(const char*, std::string*, std::string*) { return false; }
