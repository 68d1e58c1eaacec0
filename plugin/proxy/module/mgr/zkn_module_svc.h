/* The serviceability sub-components the module manager writes under, and a
 * status's message text for log lines. */
#ifndef ZKN_MODULE_SVC_H
#define ZKN_MODULE_SVC_H

#include <stdint.h>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_memory_types.h"

enum { ZKN_SVC_MGR_AUTHZ_SERVER = 4, ZKN_SVC_MODULE = 6 };

/* A trace line on the manager's trace, when there is one (zkn_trace.h
 * gives ZKNTrace). */
#define ZKN_MTRACE(trace, level, ...)                                                       \
    do {                                                                                    \
        if ((trace) != nullptr) (trace)->ftrace((level), __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

class ZKNModuleStatusText {
public:
    explicit ZKNModuleStatusText(unsigned long status) {
        int result = 0;
        kv_error_inq_text(status, reinterpret_cast<unsigned char*>(m_text), &result);
        if (result != 0) m_text[0] = 0;
    }
    const char* c_str() const { return m_text; }

private:
    char m_text[KV_MSG_ERROR_TEXT_SIZE] = {};
};

#endif
