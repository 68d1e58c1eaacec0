// The external authentication library's post-authorization kind: the
// application's trigger pages have their responses captured; on other
// requests the remembered request of a finished login is completed.
#include <string>

#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_trace.h"
#include "zkn_eai_module.h"

#define EAI_TRACE(level, ...)                                                                  \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

uint32_t ZKNExtAuthIntPostAuthznModule::initialize() {
    m_module = static_cast<ZKNExtAuthIntModule*>(getModule());
    if (m_module == nullptr) return DVZIC0016E;
    return m_triggers.load(*this);
}

uint32_t ZKNExtAuthIntPostAuthznModule::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                         ZKNProxyDecision*) {
    ZKNStringRef full;
    const unsigned long read = transaction->request()->getFullURL(&full);
    if (read != 0) return static_cast<uint32_t>(read);
    const std::string url(full.getData(), static_cast<size_t>(full.getLen()));
    EAI_TRACE(7, "ExtAuthIntPostAuthzn: comparing URI %s with the triggers: %s", url.c_str(),
              m_triggers.joined().c_str());
    const std::string* pattern = m_triggers.match(url);
    ZKNSession* session = sessionRef->getSession();
    if (pattern != nullptr) {
        EAI_TRACE(2, "ExtAuthIntPostAuthzn: matching URI found (%s)", pattern->c_str());
        if (session == nullptr) {
            session = createSession();
            if (session == nullptr) return DVZIC0012E;
            session->lock(true);
            sessionRef->setSession(session);
        }
        ZKNStringRef id;
        const uint32_t status = session->getSessionID(&id);
        if (status != 0) return status;
        EAI_TRACE(3, "ExtAuthIntPostAuthzn: capturing response for session: %.*s", id.getLen(), id.getData());
        return static_cast<uint32_t>(transaction->response()->captureResponse(id));
    }
    ZKNExtAuthIntData* data = m_module->dataOf(session);
    if (data == nullptr) return DVZIC0002E;
    bool completed = false;
    const uint32_t status = data->generateResponse(transaction, ZKNExtAuthIntData::kPostAuthznKind, &completed);
    if (completed) session->setSessionData(m_module->dataKey(), nullptr, true);
    return status;
}
