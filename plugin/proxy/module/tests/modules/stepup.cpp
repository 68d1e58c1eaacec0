// A second-factor login for step-up in the tests: a session that must reach
// this module's level is asked for its user's password again on the page
// of "stepup-page" (a file), posted as "password" (and "url") to
// "stepup-uri" (default "/zkntest/stepup"); only the session's own user can
// step up.
#include "kv/ytauthn.h"
#include "test_module_util.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/module/zkn_yt_auth_module.h"

using namespace zkntest_module;

namespace {

constexpr ZKNAuthnType kStepUpType = 0x5355;  // 'S','U'

class StepUpKind : public ZKNYTAuthModule {
public:
    StepUpKind() : ZKNYTAuthModule("password", true) {}

    uint32_t initialize() override {
        uint32_t status = m_initialized.begin();
        if (status != 0) return status;
        ZKNModuleConfig config(*this);
        const int uri = config.add("stepup-uri", ZKNModuleConfig::kString, "/zkntest/stepup");
        const int page = config.add("stepup-page", ZKNModuleConfig::kString, nullptr, true);
        status = config.load();
        if (status == 0) {
            m_uri = config.string(uri);
            m_page = readFile(config.string(page));
            status = registerURI(ZKNString(m_uri.c_str(), -1), 3, 0);
        }
        if (status != 0) m_initialized.clear();
        return status;
    }
    uint32_t shutdown() override {
        m_initialized.clear();
        return 0;
    }
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) override {
        if (!isPost(transaction) || uriOf(transaction) != m_uri) return DVZIC0002E;
        ZKNSession* session = sessionRef->getSession();
        const ZKNStringRef* user = session != nullptr && !session->isUnauthCred() ? session->userName() : nullptr;
        std::string password, back;
        if (user == nullptr || user->getLen() == 0 || !posted(transaction, "password", &password))
            return DVZIC0002E;
        std::string name = text(*user);
        ytauthn_passwd_info_t record{name.data(), password.data()};
        const uint32_t status =
            doAuthenticate(transaction, sessionRef, kStepUpType, name.c_str(), &record, nullptr, nullptr, nullptr, true);
        if (status == DVZIC0387E) {
            sendPage(transaction, 200, m_page, "failed");
            return status;
        }
        if (status != 0) return status;
        if (posted(transaction, "url", &back) && redirectLocal(transaction, back)) return 0;
        return DVZIC0093I;
    }
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) override {
        ZKNSession* session = sessionRef->getSession();
        if (session == nullptr || session->isUnauthCred()) return DVZIC0002E;  // step-up only
        return sendPage(transaction, 200, m_page);
    }

private:
    ZKNModuleInitFlag m_initialized;
    std::string m_uri;
    std::string m_page;
};

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, StepUpKind)
