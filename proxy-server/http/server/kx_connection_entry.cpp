// The process-wide connection entry.
#include "http/server/kx_connection_entry.h"

#include <atomic>

#include "http/server/h_s_t.h"

namespace {
// No request road: the connection is closed without a response.
void close_unanswered(h_s_t* h) { h->flags &= ~H_FLAG_KEEPALIVE; }

std::atomic<KxEntryFn> g_entry{close_unanswered};
}  // namespace

KxEntryFn kx_connection_entry() { return g_entry.load(); }

void kx_set_connection_entry(KxEntryFn fn) { g_entry = fn != nullptr ? fn : close_unanswered; }
