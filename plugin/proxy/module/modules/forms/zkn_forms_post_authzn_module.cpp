// The forms library's post-authorization kind: the Basic header the
// session's forms login built goes to the protected application, in place
// of whatever the browser sent.
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn_forms_module.h"

uint32_t ZKNFormsPostAuthznModule::initialize() {
    m_module = static_cast<ZKNFormsModule*>(getModule());
    return 0;
}

uint32_t ZKNFormsPostAuthznModule::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                    ZKNProxyDecision*) {
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    if (session == nullptr || m_module == nullptr) return 0;
    auto* data = static_cast<ZKNFormsData*>(session->getSessionData(m_module->formsDataKey()));
    if (data == nullptr || data->authHdrData().isEmpty()) return 0;
    const ZKNString& header = data->authHdrData();
    // A failure to set it is not the request's end.
    transaction->request()->setHeader(ZKNStringRef("Authorization"), ZKNStringRef(header.getData(), header.getLen()));
    return 0;
}
