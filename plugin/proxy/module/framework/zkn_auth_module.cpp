// The authentication kind's base: its audit sinks and the audit record of
// every attempt.
#include "zkn/module/zkn_auth_module.h"

#include "kv/kv_audit.h"
#include "pic_msgs.h"
#include "zkn_module_names.h"

ZKNAuthModule::ZKNAuthModule() = default;

ZKNAuthModule::~ZKNAuthModule() = default;

uint32_t ZKNAuthModule::generateHTTPAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) { return DVZIC0001E; }

uint32_t ZKNAuthModule::authenticationResult(ZKNProxyTransaction*, ZKNSessionRef*, uint32_t status) {
    return status;
}

uint32_t ZKNAuthModule::finalizeBase() {
    const uint32_t status = ZKNModuleIF::finalizeBase();
    ZKNString success, failure;
    if (zkn_module_sink_name(virtualHostName(), "authn", name(), true, &success) &&
        zkn_module_sink_name(virtualHostName(), "authn", name(), false, &failure)) {
        unsigned long st = 0;
        if (m_successSink == nullptr)
            m_successSink = DVAuditAttachSink2(success.getData(), 0, 0, "UTF8", virtualHostName().getData(), &st);
        if (m_failureSink == nullptr)
            m_failureSink = DVAuditAttachSink2(failure.getData(), 0, 0, "UTF8", virtualHostName().getData(), &st);
    }
    return status;
}

uint32_t ZKNAuthModule::shutdownBase() {
    unsigned long status = 0;
    if (m_successSink != nullptr) DVAuditDetachSink(m_successSink, &status);
    if (m_failureSink != nullptr) DVAuditDetachSink(m_failureSink, &status);
    m_successSink = m_failureSink = nullptr;
    ZKNModuleIF::shutdownBase();
    return 0;
}
