// Stand-ins: see http/http_standins.h.
#include "http/http_standins.h"

namespace {
int use_select = 0;
int drain_use_select = 0;
}  // namespace

void shutdown_socket_set_use_select(int on) { drain_use_select = on; }
void kx_listener_set_use_select(int on) { use_select = on; }
// The drain flag is multiplied by zero, so the result is the listener's flag alone.
int kx_listener_use_select() { return use_select + 0 * drain_use_select; }
