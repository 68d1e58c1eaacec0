// A forms-style login for the tests: requests that need a login get the page
// of "login-page" (a file); the page posts "username", "password" and the
// "url" to come back to, to "login-uri" (default "/zkntest/login"), and the
// user is authenticated through the "password" mechanism.
#include "kv/ytauthn.h"
#include "test_module_util.h"
#include "zkn/module/zkn_yt_auth_module.h"

using namespace zkntest_module;

namespace {

constexpr ZKNAuthnType kFormsType = 0x464D;

class LoginKind : public ZKNYTAuthModule {
public:
    LoginKind() : ZKNYTAuthModule("password", true) {}

    uint32_t initialize() override {
        uint32_t status = m_initialized.begin();
        if (status != 0) return status;
        ZKNModuleConfig config(*this);
        const int uri = config.add("login-uri", ZKNModuleConfig::kString, "/zkntest/login");
        const int page = config.add("login-page", ZKNModuleConfig::kString, nullptr, true);
        status = config.load();
        if (status == 0) {
            m_uri = config.string(uri);
            m_page = readFile(config.string(page));
            // The plug-in passes the form's body and the decision is not asked.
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
        std::string user, password, back;
        if (!posted(transaction, "username", &user) || !posted(transaction, "password", &password))
            return DVZIC0002E;
        ytauthn_passwd_info_t record{user.data(), password.data()};
        const uint32_t status = doAuthenticate(transaction, sessionRef, kFormsType, user.c_str(), &record, nullptr,
                                               nullptr, nullptr, true);
        if (status == DVZIC0387E) {
            sendPage(transaction, 200, m_page, "failed");
            return status;
        }
        if (status != 0) return status;
        // Back to the page first asked for, when it is one of this server's.
        if (posted(transaction, "url", &back) && redirectLocal(transaction, back)) return 0;
        return DVZIC0093I;
    }
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef*, int) override {
        return sendPage(transaction, 200, m_page);
    }

private:
    ZKNModuleInitFlag m_initialized;
    std::string m_uri;
    std::string m_page;
};

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, LoginKind)
