/* Asks a status socket for the state of the process behind it. */
#ifndef ZKN_STATUS_CLIENT_H
#define ZKN_STATUS_CLIENT_H

#include "zkn/zkn_status.h"

class ZKNStatusClient : public ZKNStatus {
public:
    unsigned long initialize(const char* path);
    /* 0 with the state, or 0x35f02036 with the state 0 (also when no
     * process listens). */
    unsigned long getStatus(int32_t* status);
};

#endif
