// libtlsauthn through the framework: the user of a certificate subject
// with the registry adapter on (the subject's cn) and off (the subject,
// its login hours and tag attributes).
#include <cstring>
#include <fstream>

#include "kv/kv_base.h"
#include "kvtest/authn_store.h"

namespace {

class Tlsauthn : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("carol", "carol-pw-1", {"--dn", "cn=carol,o=example"});
        addUser("admin2", "admin2-pw-1");
        ASSERT_EQ(policyctl({"account", "carol", "--attribute", "mail=carol@example.com"}), 0);
    }
    void load(bool adapter) {
        if (!adapter) {
            ASSERT_EQ(policyctl({"registry", "--adapter", "no"}), 0);
        }
        start();
        ASSERT_EQ(kvtest::initTable({{"cert-ssl", KV_MODULE_PATH}}), 0u);
    }
    static kvtest::LoginResult subject(const char* text, std::vector<std::string> attributes = {}) {
        const unsigned char der[] = {0x30, 0x00};
        ytauthn_cert_element_t elements[] = {
            {600, const_cast<unsigned char*>(der), 2},
            {616, const_cast<char*>(text), text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0u}};
        ytauthn_ssl_info_t record{text != nullptr ? 2u : 1u, elements};
        return kvtest::login("ssl", &record, std::move(attributes));
    }
    // The module's own result for a subject (the framework turns a result
    // without a published status into an authentication failure).
    static int moduleResult(const char* text) {
        ytpam_mech_t* mech = nullptr;
        unsigned long st = 0;
        ytpam_mech_select("ssl", &mech, &st);
        kv_pam_handle_t* h = nullptr;
        kv_pam_start(mech, nullptr, nullptr, &h);
        kv_pam_set_item(h, KV_PAM_MECHANISM, "ssl");
        ytauthn_cert_element_t element{616, const_cast<char*>(text), static_cast<uint32_t>(std::strlen(text))};
        ytauthn_ssl_info_t record{1, &element};
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        kv_pam_set_data(h, YT_AUTH_INFO, &info, nullptr);
        const int result = kv_pam_authenticate(h, 0);
        kv_pam_end(h, result);
        return result;
    }
};

TEST_F(Tlsauthn, WithTheAdapterTheFirstCnNamesTheUser) {
    load(true);
    const struct {
        const char* subject;
        const char* principal;
    } cases[] = {
        {"CN=Carol,O=Example", "carol"},
        {"o=Example, cn = Carol ", "carol"},
        {"ou=xcn=admin2,cn=carol", "carol"},  // "cn=" inside another value names nobody
        {"cn=\\43arol,o=x", "carol"},         // an escaped "C"
        {"cn=carol+uid=9,o=x", "carol"},
    };
    for (const auto& c : cases) EXPECT_EQ(subject(c.subject).principal, c.principal) << c.subject;
    for (const char* refused : {"o=Example", "cn=carol\\2c jr,o=x", "cn=carol\\, jr,o=x", "cn=,o=x"})
        EXPECT_EQ(moduleResult(refused), 10) << refused;
    EXPECT_EQ(subject("o=Example").status, 0x132120c8u);
    EXPECT_EQ(subject(nullptr).status, 0x132120c9u) << "no subject element";
}

TEST_F(Tlsauthn, WithoutTheAdapterTheSubjectNamesTheUser) {
    const char* path = kv_get_path("/opt/Quellmark/etc/kv.conf");
    ASSERT_EQ(std::system(("mkdir -p '" + std::string(path).substr(0, std::string(path).rfind('/')) + "'").c_str()), 0);
    std::ofstream(path) << "[ldap-ext-cred-tags-41]\nemail = mail\n";
    load(false);
    const auto out = subject("CN=Carol,O=Example", {"tagvalue_email", azn_cred_authnmech_info});
    ASSERT_EQ(out.status, 0u);
    EXPECT_EQ(out.principal, "carol");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tagvalue_email", "carol@example.com"}, {azn_cred_authnmech_info, "SSL Client Certificate"}};
    EXPECT_EQ(out.wanted, expected);
    EXPECT_EQ(subject("cn=nobody,o=example").status, 0x132120cau) << "the tags ask the registry for the subject";

    // Outside carol's login hours the module refuses her.
    ASSERT_EQ(policyctl({"account", "carol", "--tod", "sun:0000-0001:utc"}), 0);
    reload();
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    if (!(parts.tm_wday == 0 && parts.tm_hour == 0 && parts.tm_min == 0)) {
        EXPECT_EQ(subject("cn=carol,o=example").status, 0x132120ceu);
    }
}

}  // namespace
