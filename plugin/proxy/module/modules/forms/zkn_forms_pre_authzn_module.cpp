// The forms library's pre-authorization kind: a login POST from a request
// that already has a session goes to the instance's authentication kind.
#include "pic_msgs.h"
#include "zkn_forms_module.h"

namespace {

constexpr uint32_t kOwnAuthentication = DVZIC0393E;

}  // namespace

ZKNFormsPreAuthznModule::~ZKNFormsPreAuthznModule() { shutdown(); }

uint32_t ZKNFormsPreAuthznModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    ZKNModuleConfig config(*this);
    const int uri = config.add("login-uri", ZKNModuleConfig::kString, "/qzrvlogin.form");
    status = config.load();
    if (status == 0) {
        zkn_forms_absolute_uri(config.string(uri), &m_loginURI);
        status = m_assistant.initialize(this, ZKNLCPStringRef(""), ZKNStringRef(m_loginURI.getData(), m_loginURI.getLen()),
                                        nullptr, 0, 0);
    }
    if (status != 0) m_initialized.clear();
    return status;
}

uint32_t ZKNFormsPreAuthznModule::shutdown() {
    m_assistant.shutdown();
    m_initialized.clear();
    return 0;
}

uint32_t ZKNFormsPreAuthznModule::handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef*,
                                                  ZKNProxyDecision*) {
    return m_assistant.verifyRequest(transaction) == 0 ? kOwnAuthentication : 0;
}
