// The virtual host a request was addressed to: its names and ports as its
// junction gives them, and a hold on that junction for the request's life.
#ifndef KX_HTTP_SERVER_KXHOST_H
#define KX_HTTP_SERVER_KXHOST_H

#include <cstdint>

#include "zfc/ZUTF8String.h"

class Junction;

class KxHost {
public:
    KxHost() = default;
    KxHost(const KxHost&) = delete;
    KxHost& operator=(const KxHost&) = delete;
    // Releases the junction hold when one is set.
    virtual ~KxHost();

    ZUTF8String_7_0_0 hostName;
    ZUTF8String_7_0_0 secondName;
    uint16_t httpPort = 0;
    uint16_t httpsPort = 0;
    Junction* junction = nullptr;  // held with jct_release owed
};

#endif
