// A pre-authorization module for the tests. Requests below "deny-prefix"
// are denied; below "auth-prefix" the library's own authentication kind is
// asked for (it takes the user named by the "X-Zkntest-User" header, a name
// the test vouches for, and builds the credential); "logout-uri" logs the
// session out with a page of its own.
#include "test_module_util.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"

using namespace zkntest_module;

namespace {

constexpr uint32_t kLibraryAuthentication = 0x35f02189u;  // DVZIC0393E
constexpr uint32_t kLogoutRequired = 0x35f0218bu;
constexpr ZKNAuthnType kHeaderType = 0x4848;  // 'H','H'

bool below(const std::string& uri, const std::string& prefix) {
    return !prefix.empty() && uri.compare(0, prefix.size(), prefix) == 0;
}

class GatePreAuthznKind : public ZKNPreAuthznModule {
public:
    uint32_t initialize() override {
        ZKNModuleConfig config(*this);
        const int deny = config.add("deny-prefix", ZKNModuleConfig::kString, nullptr);
        const int auth = config.add("auth-prefix", ZKNModuleConfig::kString, nullptr);
        const int logout = config.add("logout-uri", ZKNModuleConfig::kString, nullptr);
        const uint32_t status = config.load();
        if (status != 0) return status;
        for (auto [index, field] : {std::pair{deny, &m_deny}, {auth, &m_auth}, {logout, &m_logout}})
            if (config.string(index) != nullptr) *field = config.string(index);
        return 0;
    }
    uint32_t shutdown() override { return 0; }
    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, ZKNProxyDecision*) override {
        const std::string uri = uriOf(transaction);
        if (below(uri, m_deny)) return DVZIC0052E;
        if (below(uri, m_auth)) return kLibraryAuthentication;
        if (!m_logout.empty() && uri == m_logout && sessionRef->getSession() != nullptr) {
            const uint32_t status = sendPage(transaction, 200, "<html><body>logged out</body></html>");
            return status != 0 ? status : kLogoutRequired;
        }
        return DVZIC0002E;
    }

private:
    std::string m_deny, m_auth, m_logout;
};

class HeaderAuthKind : public ZKNAuthModule {
public:
    uint32_t shutdown() override { return 0; }
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) override {
        ZKNStringRef user;
        if (transaction->request()->getUTF8Header(ZKNStringRef("X-Zkntest-User"), &user) != 0 || user.getLen() == 0)
            return DVZIC0002E;
        const ZKNVirtualHostConfig* host = getModule()->virtualHostConfig();
        long credential = 0;
        unsigned long api = 0;
        const uint32_t status = buildCredential(transaction, &user, sessionRef, kHeaderType, host->ipv6Support(),
                                                host->compatIPv4Support(), &credential, &api);
        audit(kHeaderType, status, sessionRef->getSession(), text(user).c_str(), status == 0 ? credential : 0,
              ZKNStringRef(""));
        return status;
    }
    uint32_t generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return DVZIC0002E; }
};

}  // namespace

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_pre_authzn_module_create, ZKNPreAuthznModule, GatePreAuthznKind)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, HeaderAuthKind)
