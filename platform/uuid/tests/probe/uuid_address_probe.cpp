// Prints the host's hardware address as kv_get_802_addr finds it ("status
// address"): run by the UUID tests inside a network namespace of its own.
#include <cstdio>

#include "kv_uuid.h"

int main() {
    unsigned char address[6] = {};
    unsigned long status = 0;
    kv_get_802_addr(address, &status);
    std::printf("%lx %02x%02x%02x%02x%02x%02x\n", status, address[0], address[1], address[2], address[3], address[4],
                address[5]);
    return 0;
}
