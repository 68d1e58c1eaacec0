// The LDAP client library as the registry adapter loads it: by path, every
// entry point by name, then TLS against a real slapd with the trust store it
// is given, and the classic result codes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define LDAP_DEPRECATED 1
#include <ldap.h>

#include "kvtest/slapd_dir.h"

namespace {

const char* const kEntryPoints[] = {
    "ldap_add_s", "ldap_add_ext_s", "ldap_ber_free", "ldap_compare_ext", "ldap_compare_s", "ldap_count_attributes",
    "ldap_count_entries", "ldap_count_messages", "ldap_count_values", "ldap_count_values_len", "ldap_delete_s",
    "ldap_delete_ext_s", "ldap_err2string", "ldap_explode_dn", "ldap_first_attribute", "ldap_first_entry",
    "ldap_free_urldesc", "ldap_get_dn", "ldap_get_errno", "ldap_get_lderrno", "ldap_get_locale", "ldap_get_option",
    "ldap_get_values", "ldap_get_values_len", "ldap_init", "ldap_memfree", "ldap_modify_s", "ldap_modify_ext_s",
    "ldap_msgfree", "ldap_next_attribute", "ldap_next_entry", "ldap_result", "ldap_result2error", "ldap_sasl_bind_s",
    "ldap_search_ext", "ldap_search_ext_s", "ldap_search_s", "ldap_server_free_list", "ldap_server_locate",
    "ldap_set_locale", "ldap_set_option", "ldap_set_rebind_proc", "ldap_simple_bind", "ldap_simple_bind_s",
    "ldap_ssl_set_fips_mode_np", "ldap_ssl_set_suiteb_mode", "ldap_ssl_set_extn_sigalg", "ldap_ssl_client_init",
    "ldap_ssl_init", "ldap_unbind", "ldap_unbind_s", "ldap_url_parse", "ldap_value_free", "ldap_value_free_len",
    "ldap_xlate_local_to_utf8", "ldap_xlate_utf8_to_local"};

std::vector<std::string> missingIn(const char* path) {
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    std::vector<std::string> missing;
    if (lib == nullptr) return {"(not loaded)"};
    for (const char* name : kEntryPoints)
        if (dlsym(lib, name) == nullptr) missing.emplace_back(name);
    dlclose(lib);
    return missing;
}

TEST(LdapClient, TheLibraryAndItsVariantsOfferTheirEntryPoints) {
    EXPECT_EQ(sizeof kEntryPoints / sizeof kEntryPoints[0], 56u);
    EXPECT_EQ(missingIn(KV_LDAPCLIENT), std::vector<std::string>{});
    EXPECT_EQ(missingIn(KV_LDAPCLIENT_NOINIT), std::vector<std::string>{"ldap_init"});
    EXPECT_EQ(missingIn(KV_LDAPCLIENT_NOOPTIONAL),
              (std::vector<std::string>{"ldap_ssl_set_fips_mode_np", "ldap_ssl_set_suiteb_mode",
                                        "ldap_ssl_set_extn_sigalg"}));
}

// The library's calls, resolved as the adapter resolves them.
struct Client {
    void* lib = dlopen(KV_LDAPCLIENT, RTLD_NOW | RTLD_LOCAL);
    template <typename F>
    F get(const char* name) const {
        return reinterpret_cast<F>(dlsym(lib, name));
    }
    int (*clientInit)(const char*, const char*, int, int*) =
        get<int (*)(const char*, const char*, int, int*)>("ldap_ssl_client_init");
    LDAP* (*sslInit)(char*, int, char*) = get<LDAP* (*)(char*, int, char*)>("ldap_ssl_init");
    LDAP* (*init)(const char*, int) = get<LDAP* (*)(const char*, int)>("ldap_init");
    int (*bind)(LDAP*, const char*, const char*) = get<int (*)(LDAP*, const char*, const char*)>("ldap_simple_bind_s");
    int (*search)(LDAP*, const char*, int, const char*, char**, int, LDAPMessage**) =
        get<int (*)(LDAP*, const char*, int, const char*, char**, int, LDAPMessage**)>("ldap_search_s");
    int (*countEntries)(LDAP*, LDAPMessage*) = get<int (*)(LDAP*, LDAPMessage*)>("ldap_count_entries");
    int (*countAttributes)(LDAP*, LDAPMessage*) = get<int (*)(LDAP*, LDAPMessage*)>("ldap_count_attributes");
    LDAPMessage* (*firstEntry)(LDAP*, LDAPMessage*) = get<LDAPMessage* (*)(LDAP*, LDAPMessage*)>("ldap_first_entry");
    char** (*getValues)(LDAP*, LDAPMessage*, const char*) =
        get<char** (*)(LDAP*, LDAPMessage*, const char*)>("ldap_get_values");
    void (*valueFree)(char**) = get<void (*)(char**)>("ldap_value_free");
    int (*msgfree)(LDAPMessage*) = get<int (*)(LDAPMessage*)>("ldap_msgfree");
    int (*lderrno)(LDAP*, char**, char**) = get<int (*)(LDAP*, char**, char**)>("ldap_get_lderrno");
    char* (*err2string)(int) = get<char* (*)(int)>("ldap_err2string");
    int (*unbind)(LDAP*) = get<int (*)(LDAP*)>("ldap_unbind_s");
    int (*fips)(int) = get<int (*)(int)>("ldap_ssl_set_fips_mode_np");
};

class LdapClientTls : public ::testing::Test {
protected:
    void SetUp() override {
        if (slapd_.unavailable()) GTEST_SKIP() << slapd_.error();
        ASSERT_TRUE(slapd_.ok()) << slapd_.error();
        ASSERT_NE(c_.lib, nullptr) << dlerror();
    }
    // Bind as the root DN over ldaps:// and count the entries of the tree.
    int bindAndCount(const kvtest::Slapd& server, int* bound) {
        std::string host = server.address();
        LDAP* ld = c_.sslInit(host.data(), server.tlsPort(), nullptr);
        if (ld == nullptr) return -1;
        *bound = c_.bind(ld, server.rootDn().c_str(), server.rootPassword().c_str());
        int count = -1;
        if (*bound == 0) {
            LDAPMessage* res = nullptr;
            if (c_.search(ld, server.suffix().c_str(), LDAP_SCOPE_SUBTREE, "(objectClass=*)", nullptr, 0, &res) == 0)
                count = c_.countEntries(ld, res);
            if (res != nullptr) c_.msgfree(res);
        }
        c_.unbind(ld);
        return count;
    }

    kvtest::Slapd slapd_;
    Client c_;
};

TEST_F(LdapClientTls, TrustsWhatItIsGivenAsAPemFileOrAKeyDatabase) {
    int bound = -1;
    ASSERT_EQ(c_.clientInit(slapd_.caFile().c_str(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(bindAndCount(slapd_, &bound), 3);
    EXPECT_EQ(bound, 0);

    const std::string p12 = slapd_.dir() + "/trust.p12";
    ASSERT_TRUE(kvtest::SlapdPki::shell("openssl pkcs12 -export -nokeys -in '" + slapd_.caFile() + "' -out '" + p12 +
                                        "' -passout pass:db-pw-1"));
    int reason = -1;
    EXPECT_NE(c_.clientInit(p12.c_str(), "wrong", 0, &reason), 0);
    EXPECT_EQ(reason, 1);
    ASSERT_EQ(c_.clientInit(p12.c_str(), "db-pw-1", 0, &reason), 0);
    EXPECT_EQ(bindAndCount(slapd_, &bound), 3);

    // A server whose certificate comes from another CA is refused.
    kvtest::SlapdOptions rogue;
    rogue.rogueCertificate = true;
    kvtest::Slapd untrusted(rogue);
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    EXPECT_EQ(bindAndCount(untrusted, &bound), -1);
    EXPECT_TRUE(bound == 0x51 || bound == 0x5b) << bound;
    EXPECT_EQ(c_.fips(1), LDAP_NOT_SUPPORTED);
    EXPECT_EQ(c_.fips(0), 0);
}

TEST_F(LdapClientTls, ResultsAreTheClassicCodes) {
    LDAP* ld = c_.init(slapd_.address().c_str(), slapd_.port());
    ASSERT_NE(ld, nullptr);
    EXPECT_EQ(c_.bind(ld, slapd_.rootDn().c_str(), "wrong-password"), LDAP_INVALID_CREDENTIALS);
    EXPECT_EQ(c_.lderrno(ld, nullptr, nullptr), LDAP_INVALID_CREDENTIALS);
    ASSERT_EQ(c_.bind(ld, slapd_.rootDn().c_str(), slapd_.rootPassword().c_str()), 0);
    LDAPMessage* res = nullptr;
    char* attrs[] = {const_cast<char*>("ou"), const_cast<char*>("objectClass"), nullptr};
    ASSERT_EQ(c_.search(ld, ("ou=people," + slapd_.suffix()).c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0,
                        &res),
              0);
    LDAPMessage* e = c_.firstEntry(ld, res);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(c_.countAttributes(ld, e), 2);
    char** ou = c_.getValues(ld, e, "ou");
    ASSERT_NE(ou, nullptr);
    EXPECT_STREQ(ou[0], "people");
    c_.valueFree(ou);
    c_.msgfree(res);
    res = nullptr;
    char* matched = nullptr;
    char* message = nullptr;
    EXPECT_EQ(c_.search(ld, ("ou=absent," + slapd_.suffix()).c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0,
                        &res),
              LDAP_NO_SUCH_OBJECT);
    if (res != nullptr) c_.msgfree(res);
    EXPECT_EQ(c_.lderrno(ld, &matched, &message), LDAP_NO_SUCH_OBJECT);
    ASSERT_NE(matched, nullptr);
    EXPECT_STREQ(matched, slapd_.suffix().c_str());

    // The server goes away: "server down" is 0x51, not libldap's -1.
    slapd_.stop();
    res = nullptr;
    EXPECT_EQ(c_.search(ld, slapd_.suffix().c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, &res), 0x51);
    if (res != nullptr) c_.msgfree(res);
    EXPECT_EQ(c_.lderrno(ld, nullptr, nullptr), 0x51);
    EXPECT_STREQ(c_.err2string(0x51), "Can't contact LDAP server");
    EXPECT_STREQ(c_.err2string(LDAP_INVALID_CREDENTIALS), "Invalid credentials");
    c_.unbind(ld);
}

}  // namespace
