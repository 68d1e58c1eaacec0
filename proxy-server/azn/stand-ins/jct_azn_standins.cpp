// Stand-ins for the object-space authorization and the dynamic-URL objects
// that the junction framework uses until the authorization subsystem lands.
#include <mutex>
#include <set>
#include <string>

#include "junctions/jct_seams.h"

namespace {
std::mutex denyMutex;
std::set<std::string>& denied() {
    static std::set<std::string> names;
    return names;
}
}  // namespace

unsigned long acl_check_path(tarv_client_ident_s_t*, const char* path, unsigned long,
                             int* granted) {
    std::lock_guard<std::mutex> hold(denyMutex);
    *granted = (path == nullptr || denied().count(path) == 0) ? 1 : 0;
    return 0;
}

void acl_check_path_standin_deny(const char* objectName) {
    std::lock_guard<std::mutex> hold(denyMutex);
    denied().insert(objectName);
}

void acl_check_path_standin_reset() {
    std::lock_guard<std::mutex> hold(denyMutex);
    denied().clear();
}

void dynurl_query_contents(const char*, tarv_dirlist_s_t*, unsigned long* status) {
    if (status != nullptr) *status = 0;
}
