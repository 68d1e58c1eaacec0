/*
 * Parses IPv4 (family 2) or IPv6 (family 10) text with inet_pton; another family gives -1.
 */
#include "zfc/ZInet.h"

#include <arpa/inet.h>
#include <sys/socket.h>

int zinet_pton_7_0_0(int family, const char* text, void* out) {
    if (text == nullptr || out == nullptr) return 0;
    if (family == 2) return inet_pton(AF_INET, text, out);
    if (family == 10) return inet_pton(AF_INET6, text, out);
    return -1;
}
