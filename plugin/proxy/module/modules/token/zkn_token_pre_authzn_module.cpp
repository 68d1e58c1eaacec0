// The token-card library's pre-authorization kind: either POST goes to the
// instance's authentication kind.
#include "pic_msgs.h"
#include "zkn_token_module.h"

namespace {

constexpr uint32_t kOwnAuthentication = DVZIC0393E;

}  // namespace

ZKNTokenPreAuthznModule::~ZKNTokenPreAuthznModule() { shutdown(); }

uint32_t ZKNTokenPreAuthznModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    auto* module = static_cast<ZKNTokenModule*>(getModule());
    if (module == nullptr) status = DVZIC0016E;
    if (status == 0)
        status = m_loginAssistant.initialize(this, ZKNLCPStringRef(""),
                                             ZKNStringRef(module->loginURI().getData(), module->loginURI().getLen()),
                                             nullptr, 0, 0);
    if (status == 0)
        status = m_nextTokenAssistant.initialize(
            this, ZKNLCPStringRef(""),
            ZKNStringRef(module->nextTokenURI().getData(), module->nextTokenURI().getLen()), nullptr, 0, 0);
    if (status != 0) m_initialized.clear();
    return status;
}

uint32_t ZKNTokenPreAuthznModule::shutdown() {
    m_loginAssistant.shutdown();
    m_nextTokenAssistant.shutdown();
    m_initialized.clear();
    return 0;
}

uint32_t ZKNTokenPreAuthznModule::handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef*,
                                                  ZKNProxyDecision*) {
    if (m_loginAssistant.verifyRequest(transaction) == 0) return kOwnAuthentication;
    return m_nextTokenAssistant.verifyRequest(transaction) == 0 ? kOwnAuthentication : 0;
}
