// The cross-domain token answer for the tests: a post-authorization kind
// that answers a request for "uri" (default "/qzrvcdsso") of a logged-in
// session with the "sso-create" mechanism's token, by redirect or, from
// "form-redirect-minimum-size" on (default -1: never), by the page
// "form-redirect" (default form_redirect.html) posting to the target.
#include "kv/ytauthn.h"
#include "pages/zkn_proxy_i18n_response.h"
#include "test_module_util.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_sso_token_response.h"

using namespace zkntest_module;

namespace {

class TokenKind : public ZKNPostAuthznModule {
public:
    uint32_t initialize() override {
        ZKNModuleConfig config(*this);
        const int uri = config.add("uri", ZKNModuleConfig::kString, "/qzrvcdsso");
        const int size = config.add("form-redirect-minimum-size", ZKNModuleConfig::kInteger, "-1");
        const int page = config.add("form-redirect", ZKNModuleConfig::kString, "form_redirect.html");
        uint32_t status = config.load();
        if (status != 0) return status;
        m_uri = config.string(uri);
        m_threshold = config.integer(size);
        return static_cast<uint32_t>(m_page.initialize(*configMgr(), ZKNStringRef(virtualHostName().getData(),
                                                                                  virtualHostName().getLen()),
                                                       config.string(page), 0x3ffff, false));
    }
    uint32_t shutdown() override { return 0; }
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision*) override {
        if (uriOf(transaction) != m_uri) return 0x35f02002u;
        ZKNSession* session = sessionRef->getSession();
        if (session == nullptr || session->isUnauthCred()) return 0x35f02002u;
        ytauthn_authn_info_t info{};
        info.existing_cred = static_cast<azn_creds_h_t>(session->getCredential());
        return zkn_create_sso_token_response(&info, transaction, m_threshold, &m_page, ZKNStringRef("KV-CDSSO-POST"),
                                             ZKNStringRef(virtualHostName().getData(), virtualHostName().getLen()),
                                             ZKNStringRef(name().getData(), name().getLen()));
    }

private:
    std::string m_uri;
    int m_threshold = -1;
    ZKNProxyi18nMacroFile m_page;
};

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, TokenKind)
