// libcertmapper through the authentication framework, with the registry's
// look-ups answered by a real slapd: the shipped sample rule finds users by
// their certificate's e-mail or common name, other rules answer a user name
// or a DN, and the failures publish their statuses.
#include <cstring>
#include <fstream>

#include "kv/kv_base.h"
#include "kvtest/authn_store.h"
#include "kvtest/slapd_dir.h"

namespace {

const std::string kPeople = "ou=people,dc=corp,dc=test";

std::string person(const std::string& uid, const std::string& cn, const std::string& mail) {
    return "dn: uid=" + uid + "," + kPeople + "\nobjectClass: inetOrgPerson\nuid: " + uid + "\ncn: " + cn +
           "\nsn: " + uid + "\nmail: " + mail + "\n\n";
}

std::string sampleRule() {
    const char* source = std::getenv("KV_TEST_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/etc/certmapper/cert-rule.xsl";
}

// A rule whose answer is fixed (inside its "!" frame or not).
std::string fixedRule(const std::string& answer) {
    return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:output method=\"text\"/><xsl:template match=\"/\">" +
           answer + "</xsl:template></xsl:stylesheet>\n";
}

class Certmapper : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        if (slapd_.unavailable()) GTEST_SKIP() << slapd_.error();
        ASSERT_TRUE(slapd_.ok()) << slapd_.error();
        ASSERT_TRUE(slapd_.add(person("dave", "Dave Doe", "dave@corp.test") + person("carol", "Carol", "carol@corp.test") +
                               person("ann", "Ann", "shared@corp.test") + person("ben", "Ben", "shared@corp.test")))
            << slapd_.error();
        // The directory's users, imported into the store by their DN.
        for (const char* user : {"dave", "carol", "ann", "ben"})
            addUser(user, std::string(user) + "-pw-1", {"--dn", "uid=" + std::string(user) + "," + kPeople});
        ASSERT_EQ(policyctl({"registry", "--ldap-uri", slapd_.tlsUri(), "--ldap-suffix", "dc=corp,dc=test",
                             "--ldap-bind-dn", slapd_.rootDn(), "--ldap-bind-pwd-file", slapd_.rootPasswordFile(),
                             "--ldap-ca-file", slapd_.caFile()}),
                  0);
        start();
    }
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // The mechanism table with a fresh copy of the module and these options.
    unsigned long load(const std::string& options) {
        module_ = kvtest::moduleCopy(KV_MODULE_PATH, dir_);
        return kvtest::initTable({{"cert-ssl", module_ + " & " + options}});
    }
    struct Cert {
        std::vector<std::string> texts;
        std::vector<ytauthn_cert_element_t> elements;
        ytauthn_ssl_info_t record{};
        Cert(const std::vector<std::pair<uint32_t, std::string>>& values) {
            for (const auto& v : values) texts.push_back(v.second);
            for (size_t i = 0; i < values.size(); ++i)
                elements.push_back({values[i].first, texts[i].data(), static_cast<uint32_t>(texts[i].size())});
            record = {static_cast<uint32_t>(elements.size()), elements.data()};
        }
    };
    static Cert withMail(const std::string& cn, const std::string& mail) {
        return Cert({{616, "emailAddress=" + mail + ",CN=" + cn + ",O=Kv Test"}, {610, cn}, {619, mail}});
    }
    static Cert withCn(const std::string& cn) { return Cert({{616, "CN=" + cn + ",O=Kv Test"}, {610, cn}}); }
    static kvtest::LoginResult loginWith(Cert& cert) { return kvtest::login("ssl", &cert.record); }

    // The module's own answer and published status for a mechanism name.
    static std::pair<int, unsigned long> raw(Cert& cert, const char* method = "ssl") {
        ytpam_mech_t* mech = nullptr;
        unsigned long st = 0;
        ytpam_mech_select("ssl", &mech, &st);
        kv_pam_handle_t* h = nullptr;
        kv_pam_start(mech, nullptr, nullptr, &h);
        kv_pam_set_item(h, KV_PAM_MECHANISM, method);
        ytauthn_authn_info_t info{};
        info.mech_info = &cert.record;
        info.domain = "Default";
        kv_pam_set_data(h, YT_AUTH_INFO, &info, nullptr);
        const int result = kv_pam_authenticate(h, 0);
        const void* status = nullptr;
        kv_pam_get_data(h, YT_STATUS, &status);
        kv_pam_end(h, result);
        return {result, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(status))};
    }

    kvtest::Slapd slapd_;
    std::string module_;
};

TEST_F(Certmapper, TheSampleRuleFindsDirectoryUsersByMailOrCommonName) {
    ASSERT_EQ(load("rule=" + sampleRule() + " debug=0"), 0u);
    const struct {
        Cert cert;
        unsigned long status;
        const char* principal;
    } cases[] = {
        {withMail("Dave Doe", "dave@corp.test"), 0, "dave"},
        {withMail("Someone", "DAVE@corp.test"), 0, "dave"},  // mail compares without case in the directory
        {withCn("Carol"), 0, "carol"},
        {withMail("Nobody", "nobody@corp.test"), 0x132120ca, ""},
        {withMail("Twice", "shared@corp.test"), 0x132120ca, ""},  // two entries match: refused
        {withCn("*"), 0x132120ca, ""},                            // escaped: matches nobody, not everybody
        {withMail("x", "*)(uid=dave"), 0x132120ca, ""},           // no filter injection
        {Cert({{600, "\x30\x00"}}), 0x132120ca, ""},              // no name at all: no matching rule
    };
    for (auto c : cases) {
        const kvtest::LoginResult out = loginWith(c.cert);
        EXPECT_EQ(out.status, c.status) << c.cert.texts.front();
        EXPECT_EQ(out.principal, c.principal) << c.cert.texts.front();
    }
    Cert twice = withMail("Twice", "shared@corp.test");
    EXPECT_EQ(raw(twice), std::make_pair(3, 0x132120caul));
    Cert dave = withMail("Dave Doe", "dave@corp.test");
    EXPECT_EQ(raw(dave, "SSL").first, 0) << "the method compares without case";
    EXPECT_EQ(raw(dave, "password").first, 9);
}

TEST_F(Certmapper, ARuleMayAnswerAUserNameOrADistinguishedName) {
    const struct {
        const char* answer;
        unsigned long status;
        const char* principal;
    } cases[] = {
        {"!carol!", 0, "carol"},                                     // the directory gives its DN
        {"!uid=ann,ou=people,dc=corp,dc=test!", 0, "ann"},           // a DN is taken as it is
        {"!userreg base='dc=corp,dc=test' attr='uid' !(cn=Dave Doe)!", 0, "dave"},  // a name from an attribute
        {"!nobody!", 1, ""},                                          // unknown: the framework refuses
        {"!a\\=b!", 1, ""},                                           // an escaped "=" is a user name
        {"! no-matching-rule !", 0x132120ca, ""},
        {"carol", 0x132120ca, ""},                                    // not framed
        {"!", 0x132120ca, ""},
        {"!userreg base='dc=corp,dc=test' attr='dn' !(mail=!", 0x132120ca, ""},  // a bad filter
        {"!userreg base='dc=corp,dc=test' !(mail=x)!", 0x132120ca, ""},          // malformed
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_EQ(load("rule=" + file("r" + std::to_string(n++) + ".xsl", fixedRule(c.answer))), 0u);
        Cert cert = withCn("whoever");
        const kvtest::LoginResult out = loginWith(cert);
        if (c.status == 1) {
            EXPECT_NE(out.status, 0u);
        } else {
            EXPECT_EQ(out.status, c.status);
        }
        EXPECT_EQ(out.principal, c.principal);
    }
}

TEST_F(Certmapper, OptionsAndConfigurationFile) {
    Cert cert = withCn("Carol");
    // Neither rule= nor cfgfile=: the mechanism does not load.
    EXPECT_NE(load("debug=3"), 0u);
    // A configuration file names the rule; one without "rules-file" leaves
    // the module loaded but every login fails.
    const std::string conf = file("certmap.conf", "[cert-map-authn]\nrules-file = " + sampleRule() +
                                                     "\ndebug-level = 0\n");
    ASSERT_EQ(load("cfgfile=" + conf), 0u);
    EXPECT_EQ(loginWith(cert).principal, "carol");
    const std::string empty = file("empty.conf", "[cert-map-authn]\ndebug-level = 2\n");
    ASSERT_EQ(load("cfgfile=" + empty), 0u);
    EXPECT_EQ(raw(cert).first, 3);
    EXPECT_NE(load("cfgfile=" + dir_ + "/missing.conf"), 0u);
    // A rule that does not compile.
    EXPECT_NE(load("rule=" + file("broken.xsl", "<xsl:stylesheet")), 0u);
}

TEST_F(Certmapper, PasswordChangeIsRefused) {
    ASSERT_EQ(load("rule=" + sampleRule()), 0u);
    ytpam_mech_t* mech = nullptr;
    unsigned long st = 0;
    ytpam_mech_select("ssl", &mech, &st);
    ASSERT_EQ(st, 0u);
    kv_pam_handle_t* h = nullptr;
    kv_pam_start(mech, "carol", nullptr, &h);
    EXPECT_EQ(kv_pam_chauthtok(h, 0), 3);
    const void* status = nullptr;
    kv_pam_get_data(h, YT_STATUS, &status);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(status), 0x13212076u);
    kv_pam_end(h, 3);
}

}  // namespace
