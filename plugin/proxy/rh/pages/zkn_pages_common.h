/* What the generated responses share: the sub-components they log under,
 * the request's locale headers and the walk over comma-separated lists. */
#ifndef ZKN_RH_PAGES_COMMON_H
#define ZKN_RH_PAGES_COMMON_H

#include "zkn/zkn_strings.h"
#include "zkn/zkn_trace.h"
#include "model/zkn_proxy_transaction.h"

class ZKNProxyRequest;

namespace zkn_pages {

enum { kSvcCommon = 0, kSvcConfigMgr = 3, kSvcAuthzServer = 4, kSvcRequest = 12 };

/* The request's header in UTF-8 or as received; empty when absent. */
ZKNStringRef utf8Header(ZKNProxyRequest* request, const char* name);
ZKNNCPStringRef ncpHeader(ZKNProxyRequest* request, const char* name);

/* Appends item to a comma-separated list. */
template <class S>
void appendItem(S& list, const char* item) {
    if (!list.isEmpty() && list.getData()[list.getLen() - 1] != ',') list.append(',');
    list.append(item, -1);
}

/* The entries of a comma-separated list, blanks at each entry's start
 * skipped; ends when only blanks remain. */
class ListWalk {
public:
    ListWalk(const char* text, int length) : m_text(text), m_end(text + length), m_at(text) {}
    bool next(const char** item, int* length) {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t')) ++m_at;
        if (m_at >= m_end) return false;
        const char* start = m_at;
        while (m_at < m_end && *m_at != ',') ++m_at;
        *item = start;
        *length = static_cast<int>(m_at - start);
        if (m_at < m_end) ++m_at;
        return true;
    }

private:
    const char* m_text;
    const char* m_end;
    const char* m_at;
};

inline ZKNTrace* transactionTrace(uint32_t level) {
    ZKNTrace* trace = ZKNProxyTransaction::m_trace;
    return trace != nullptr && trace->passes(level) ? trace : nullptr;
}

}  // namespace zkn_pages

#define ZKN_PAGES_TRACE(level, ...)                                                                   \
    do {                                                                                              \
        if (ZKNTrace* zkn_pages_t = zkn_pages::transactionTrace(level))                              \
            zkn_pages_t->ftrace((level), __FILE__, __LINE__, __VA_ARGS__);                            \
    } while (0)

#endif
