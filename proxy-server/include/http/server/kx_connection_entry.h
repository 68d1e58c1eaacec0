// The function every worker runs for a request taken from its queue: the
// request road's entry once it is in place. Until then, and for test
// servers, a program installs its own before the interfaces start.
#ifndef KX_HTTP_SERVER_KX_CONNECTION_ENTRY_H
#define KX_HTTP_SERVER_KX_CONNECTION_ENTRY_H

#include "http/server/KxWorker.h"

// The installed entry; without one, connections are closed unanswered.
KxEntryFn kx_connection_entry();
void kx_set_connection_entry(KxEntryFn fn);

#endif
