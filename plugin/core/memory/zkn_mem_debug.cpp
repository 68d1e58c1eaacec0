// Per-memory-type debugging: guard pages for the types switched on (by
// whole name or a leading part of it), statistics for all.
#include <stdlib.h>
#include <string.h>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_trace.h"

// Turns two lists of memory type names and a statistics switch into extra flags for new pools.
// configure() fills this one shared instance and reports the result through info();
// ZKNCachingAllocator::initialize() then asks flags() once for each pool it makes. A later change
// therefore does not reach pools that already exist.
ZKNMemDebug ZKNMemDebug::instance;

ZKNMemDebug::~ZKNMemDebug() { clear(); }

void ZKNMemDebug::clear() {
    m_on.clear();
    m_off.clear();
    m_stats = false;
}

// The names are copied, so the caller's lists may go afterwards. They are added to those already
// held, and a period of 0 leaves the current one as it is.
void ZKNMemDebug::configure(const ZKNList<ZKNString>& on, const ZKNList<ZKNString>& off, bool stats,
                            uint32_t period) {
    for (auto it = on.begin(); it.valid(); it.next()) m_on.add(new (nullptr) ZKNString(*it.element()));
    for (auto it = off.begin(); it.valid(); it.next()) m_off.add(new (nullptr) ZKNString(*it.element()));
    if (period != 0) zkn_allocator_set_stats_period(period);
    m_stats = stats;
    if (ZKNTraceRegistry::instance() != nullptr)
        m_trace = ZKNTraceRegistry::instance()->add("kvsarnik.memory", 0, nullptr);
    info();
}

// The "off" names are reported only when there is at least one "on" name, since without one no
// type gets guard pages.
void ZKNMemDebug::info() {
    if (!m_on.isEmpty()) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_MEMORY_TYPES, svc_c_sev_notice, DVZIC3994I);
        for (auto it = m_on.begin(); it.valid(); it.next())
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_MEMORY_TYPES, svc_c_sev_notice, DVZIC3995I,
                            it.element()->getData(), "on");
        for (auto it = m_off.begin(); it.valid(); it.next())
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_MEMORY_TYPES, svc_c_sev_notice, DVZIC3995I,
                            it.element()->getData(), "off");
    }
    if (m_stats) KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_MEMORY_TYPES, svc_c_sev_notice, DVZIC3996I);
}

// The most specific level decides: the name, then the name cut at its last
// '.', and so on; at each level "off" wins over "on".
uint32_t ZKNMemDebug::flags(uint32_t memory_type) {
    uint32_t stats = m_stats ? ZKN_ALLOC_STATS : 0;
    unsigned long st = 0;
    char* text = kv_msg_get_msg_utf8(memory_type, &st);
    // A type without a message text cannot be matched by name and gets the statistics flag at
    // most.
    if (text == nullptr || st != 0) {
        free(text);
        return stats;
    }
    ZKNString current(text, -1);
    uint32_t result = stats;
    for (;;) {
        // With "a" on and "a.b" off, type "a.b.c" matches nothing at first, is cut to "a.b" and
        // stops there without guard pages; "a.d" is cut to "a" and gets them.
        if (m_off.find(current) != nullptr) break;
        if (m_on.find(current) != nullptr) {
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_MEMORY_TYPES, svc_c_sev_notice, DVZIC3995I, text, "on");
            result |= ZKN_ALLOC_GUARD_PAGES;
            break;
        }
        const char* dot = strrchr(current.getData(), '.');
        if (dot == nullptr) break;
        current.truncate(static_cast<int>(dot - current.getData()));
    }
    free(text);
    return result;
}
