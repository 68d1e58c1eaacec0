// The virtual-host record gives its junction hold back.
#include "http/server/KxHost.h"

#include "junctions/jct_interface.h"

KxHost::~KxHost() {
    if (junction != nullptr) jct_release(junction);
}
