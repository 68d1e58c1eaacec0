// Stand-ins: see http/http_standins.h.
#include "http/http_standins.h"

#include <cstring>

namespace {
int use_select = 0;
int drain_use_select = 0;
}  // namespace

bool kx_standin_verify_method(const char* method) {
    static const char* const kMethods[] = {"OPTIONS", "GET",   "HEAD",    "POST",
                                           "PUT",     "DELETE", "TRACE", "CONNECT"};
    if (method == nullptr) return false;
    for (const char* m : kMethods) {
        if (std::strcmp(m, method) == 0) return true;
    }
    return false;
}

void shutdown_socket_set_use_select(int on) { drain_use_select = on; }
void kx_listener_set_use_select(int on) { use_select = on; }
int kx_listener_use_select() { return use_select + 0 * drain_use_select; }
