#include "zkn/proxyif/zkn_ipc_layout.h"

#include "kv/kv_msg.h"

const char* zkn_ipc::stateName(int32_t state) {
    switch (state) {
    case ZKN_WORKER_TAKEN: return "TAKEN";
    case ZKN_WORKER_FREE: return "FREE";
    case ZKN_WORKER_CLEANED: return "CLEANED";
    default: return "UNKNOWN";
    }
}

const char* zkn_ipc::statusText(unsigned long status, char* buffer, size_t size) {
    int result = 0;
    buffer[0] = 0;
    kv_error_inq_text_sized(status, buffer, size, &result);
    return buffer;
}
