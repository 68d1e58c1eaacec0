// What a back end learns about the user from the proxy: the identity
// headers by the junction's flags (names, registry names, groups, long
// values cut into segments, the identity encoding), the client's address,
// the authorization each basic-authentication mode gives it, and the
// proxy's session cookies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/server/h_s_t.h"
#include "jctremote_junction_support.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_base64.h"
#include "../../framework/tests/jctfw_creds.h"

using namespace jctjunction_test;

namespace {

using jctfw_test::makeCreds;

std::string basic(const std::string& pair) {
    char* encoded = base64_std_encode(pair.data(), pair.size());
    std::string out = std::string("Basic ") + encoded;
    std::free(encoded);
    return out;
}

azn_creds_h_t alice() {
    return makeCreds({{azn_cred_mech_id, "KV_LDAP"},
                      {azn_cred_principal_name, "alice  "},
                      {azn_cred_registry_id, "cn=alice,o=example"},
                      {azn_cred_groups, "staff"},
                      {azn_cred_groups, "admins"}});
}

azn_creds_h_t anonymous() {
    return makeCreds({{azn_cred_mech_id, "yt_unauth"}, {azn_cred_principal_name, "anon"}});
}

class BackendPrepareTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (h_.client_ident.creds != 0) azn_creds_delete(&h_.client_ident.creds);
    }

    void build(uint32_t flags, uint32_t encoding = 0, bool withEncoding = false) {
        Record record("/app", JCT_TYPE_TCP,
                      flags | (withEncoding ? uint32_t{JCT_FLAG_REQUESTENCODING} : 0u));
        record.r.ext.request_encoding = encoding;
        record.addServer("backend", 80, JCT_TYPE_TCP);
        junction_ = std::make_unique<FakeJunction>("/app");
        ASSERT_EQ(0ul, junction_->buildFrom(&record.r));
    }

    void setCreds(azn_creds_h_t creds) {
        if (h_.client_ident.creds != 0) azn_creds_delete(&h_.client_ident.creds);
        h_.client_ident.creds = creds;
    }

    unsigned long prepare(const std::string& extraHeaders = "") {
        client_ = parseRequest("GET /app/page HTTP/1.1\r\nhost: proxy\r\n" + extraHeaders + "\r\n");
        backend_ = std::make_unique<HTTPRequest>();
        HTTPResponse response(0);
        JunctionServer* stateful = nullptr;
        RequestInfo* info = nullptr;
        const unsigned long st = junction_->prepareRequest(&h_, client_.get(), backend_.get(),
                                                           &stateful, &info, &response);
        delete info;
        return st;
    }

    std::string header(const char* name) {
        const char* value = backend_->headers.get(name);
        return value != nullptr ? value : "(none)";
    }

    ConfigRestore config_;
    h_s_t h_;
    std::unique_ptr<ThirdPartyJunction> junction_;
    std::unique_ptr<HTTPRequest> client_;
    std::unique_ptr<HTTPRequest> backend_;
};

constexpr uint32_t kFilter = JCT_BASICAUTH_FILTER;
constexpr uint32_t kUser = JCT_FLAG_CLIENTID | JCT_FLAG_YT_USER;
constexpr uint32_t kUserL = JCT_FLAG_CLIENTID | JCT_FLAG_YT_USER_L;
constexpr uint32_t kGroups = JCT_FLAG_CLIENTID | JCT_FLAG_YT_GROUPS;

TEST_F(BackendPrepareTest, IdentityHeadersByFlags) {
    struct Case {
        const char* what;
        uint32_t flags;
        bool authenticated;
        const char* user;
        const char* userL;
        const char* groups;
    };
    const Case cases[] = {
        {"user", kUser, true, "alice", "(none)", "(none)"},
        {"user and registry name", kUser | kUserL, true, "alice", "cn=alice,o=example", "(none)"},
        {"registry name alone goes as yt-user", kUserL, true, "cn=alice,o=example", "(none)",
         "(none)"},
        {"groups", kGroups, true, "(none)", "(none)", "\"staff\",\"admins\""},
        {"everything, unauthenticated", kUser | kUserL | kGroups, false, "Unauthenticated",
         "Unauthenticated", "Unauthenticated"},
        {"registry name alone, unauthenticated", kUserL, false, "Unauthenticated", "(none)",
         "(none)"},
        {"flag bits without CLIENTID send nothing", JCT_FLAG_YT_USER | JCT_FLAG_YT_GROUPS, true,
         "(none)", "(none)", "(none)"},
    };
    for (const Case& c : cases) {
        build(kFilter | c.flags);
        setCreds(c.authenticated ? alice() : anonymous());
        ASSERT_EQ(0ul, prepare("yt-user: mallory\r\nyt-groups: admins\r\n")) << c.what;
        EXPECT_EQ(c.user, header("yt-user")) << c.what;
        EXPECT_EQ(c.userL, header("yt-user-l")) << c.what;
        EXPECT_EQ(c.groups, header("yt-groups")) << c.what;
    }
}

TEST_F(BackendPrepareTest, AuthenticatedUserWithoutGroupsGetsAnEmptyGroupsHeader) {
    build(kFilter | kGroups);
    setCreds(makeCreds({{azn_cred_mech_id, "KV_LDAP"}, {azn_cred_principal_name, "bob"}}));
    ASSERT_EQ(0ul, prepare());
    EXPECT_EQ("", header("yt-groups"));
}

TEST_F(BackendPrepareTest, LongValuesAreCutIntoSegments) {
    struct Case {
        int32_t size;
        const char* user;
        std::vector<std::pair<const char*, const char*>> headers;
    };
    const Case cases[] = {
        {0, "abcdefgh", {{"yt-user", "abcdefgh"}, {"yt-user-segments", "(none)"}}},
        {9, "abcdefgh", {{"yt-user", "abcdefgh"}, {"yt-user-1", "(none)"}}},
        {8,
         "abcdefgh",
         {{"yt-user", "(none)"}, {"yt-user-1", "abcdefgh"}, {"yt-user-segments", "1"}}},
        {3,
         "abcdefgh",
         {{"yt-user", "(none)"},
          {"yt-user-1", "abc"},
          {"yt-user-2", "def"},
          {"yt-user-3", "gh"},
          {"yt-user-segments", "3"}}},
    };
    for (const Case& c : cases) {
        kxcfg.junction_max_vortane_header_size = c.size;
        build(kFilter | kUser);
        setCreds(makeCreds({{azn_cred_mech_id, "KV_LDAP"}, {azn_cred_principal_name, c.user}}));
        // A client's forged segments never survive.
        ASSERT_EQ(0ul, prepare("yt-user-segments: 7\r\nyt-user-1: mallory\r\nyt-user-4: x\r\n"));
        EXPECT_EQ("(none)", header("yt-user-4"));
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(value, header(name)) << "size " << c.size << " " << name;
        }
    }
}

// A back end reads "_" as "-" and ignores letter case: a client's segment
// headers, and the plug-in's server-name header, go in those spellings
// too; other headers stay.
TEST_F(BackendPrepareTest, ForgedSegmentsGoInEverySpelling) {
    build(kFilter | kUser);
    setCreds(makeCreds({{azn_cred_mech_id, "KV_LDAP"}, {azn_cred_principal_name, "alice"}}));
    ASSERT_EQ(0ul, prepare("YT_User_Segments: 7\r\nyt_user_5: x\r\nYt-Groups-2: y\r\nyt_ssl_jct-1: z\r\n"
                           "YT_Server_Name: s\r\nyt-user-extra: kept\r\n"));
    for (const char* forged : {"YT_User_Segments", "yt_user_5", "Yt-Groups-2", "yt_ssl_jct-1", "YT_Server_Name"})
        EXPECT_EQ("(none)", header(forged)) << forged;
    EXPECT_EQ("alice", header("yt-user"));
    EXPECT_EQ("kept", header("yt-user-extra"));
}

TEST_F(BackendPrepareTest, IdentityEncodings) {
    struct Case {
        uint32_t encoding;
        const char* sent;
    };
    // "José 50%" in UTF-8; the process's local code set is C/ASCII-like or
    // UTF-8, so only the URI forms are compared exactly.
    const Case cases[] = {
        {JCT_ENC_UTF8_BIN, "Jos\xc3\xa9 50%"},
        {JCT_ENC_UTF8_URI, "Jos%C3%A9%2050%25"},
    };
    for (const Case& c : cases) {
        build(kFilter | kUser, c.encoding, true);
        EXPECT_EQ(c.encoding, junction_->requestEncoding());
        setCreds(makeCreds(
            {{azn_cred_mech_id, "KV_LDAP"}, {azn_cred_principal_name, "Jos\xc3\xa9 50%"}}));
        ASSERT_EQ(0ul, prepare());
        EXPECT_EQ(c.sent, header("yt-user")) << c.encoding;
    }
    // Without an explicit encoding the local code page is used.
    build(kFilter | kUser);
    EXPECT_EQ(uint32_t{JCT_ENC_LCP_BIN}, junction_->requestEncoding());
}

TEST_F(BackendPrepareTest, ClientAddressHeaders) {
    kxcfg.junction_insert_client_real_ip_for_option_r = 1;
    struct Case {
        uint32_t flags;
        const char* address;
        uint8_t ipv6;
        const char* v4;
        const char* v6;
    };
    const Case cases[] = {
        {JCT_FLAG_REMOTEADDRESS, "10.1.2.3", 0, "10.1.2.3", "(none)"},
        {JCT_FLAG_REMOTEADDRESS, "2001:db8::7", 1, "(none)", "2001:db8::7"},
        {0, "10.1.2.3", 0, "(none)", "(none)"},
    };
    for (const Case& c : cases) {
        build(kFilter | c.flags);
        setCreds(alice());
        h_.client_ident.client_address = c.address;
        h_.client_ident.is_ipv6 = c.ipv6;
        ASSERT_EQ(0ul, prepare("yt-remote-address: 6.6.6.6\r\nyt-remote-address-ipv6: ::6\r\n"));
        EXPECT_EQ(c.v4, header("yt-remote-address")) << c.address;
        EXPECT_EQ(c.v6, header("yt-remote-address-ipv6")) << c.address;
    }
    h_.client_ident.client_address = nullptr;
}

TEST_F(BackendPrepareTest, AuthorizationByBasicAuthenticationMode) {
    kxcfg.junction_basicauth_dummy_passwd = const_cast<char*>("s3cret");
    struct Case {
        const char* what;
        uint32_t flags;
        bool authenticated;
        int allowUnauth;
        unsigned long status;
        std::string authorization;
    };
    const std::string clientAuth = "Basic Y2xpZW50OnB3";
    const Case cases[] = {
        {"ignore passes the client's", JCT_BASICAUTH_IGNORE, true, 0, 0, clientAuth},
        {"filter removes it", JCT_BASICAUTH_FILTER, true, 0, 0, "(none)"},
        {"supply: the user's name and the fixed password", JCT_BASICAUTH_SUPPLY, true, 0, 0,
         basic("alice  :s3cret")},
        {"supply refuses an unauthenticated user", JCT_BASICAUTH_SUPPLY, false, 0, QNFWA0605E, ""},
        {"supply may map the unauthenticated user", JCT_BASICAUTH_SUPPLY, false, 1, 0,
         basic("unauthenticated:s3cret")},
    };
    for (const Case& c : cases) {
        kxcfg.server_allow_unauth_ba_supply = c.allowUnauth;
        build(c.flags);
        setCreds(c.authenticated ? alice() : anonymous());
        EXPECT_EQ(c.status, prepare("authorization: " + clientAuth + "\r\n")) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(c.authorization, header("authorization")) << c.what;
        }
    }
}

TEST_F(BackendPrepareTest, DelegatingPeerGetsTheProxysOwnIdentity) {
    kxcfg.aznapi_configuration_kv_user_name = const_cast<char*>("proxy");
    kxcfg.aznapi_configuration_kv_user_pwd = const_cast<char*>("pw");
    // Only over TLS: a plain TCP junction asking for it does not load.
    Record plain("/app", JCT_TYPE_TCP, kFilter | JCT_FLAG_YTSSL);
    plain.addServer("backend", 80, JCT_TYPE_TCP);
    junction_ = std::make_unique<FakeJunction>("/app");
    EXPECT_EQ(QNFWA2970E, junction_->buildFrom(&plain.r));
    Record record("/app", JCT_TYPE_SSL, kFilter | JCT_FLAG_YTSSL);
    record.addServer("backend", 443, JCT_TYPE_SSL);
    junction_ = std::make_unique<FakeTlsJunction>("/app");
    ASSERT_EQ(0ul, junction_->buildFrom(&record.r));
    ASSERT_EQ(0ul, prepare("yt-ssl-jct: forged\r\n"));
    const std::string packed("\x05\x00proxy\x02\x00pw", 11);
    char* encoded = mime64_encode(packed.data(), packed.size());
    EXPECT_EQ(std::string("ldappwd ") + encoded, header("authorization"));
    std::free(encoded);
    EXPECT_EQ("Delegate; Version=1", header("yt-ssl-jct"));
}

TEST_F(BackendPrepareTest, MutualBasicAuthenticationOnTlsKinds) {
    struct Case {
        const char* stored;
        unsigned long status;
        std::string authorization;
    };
    const Case cases[] = {
        {"jct-user\npass:word", 0, basic("jct-user:pass:word")},
        {"no-line-feed", QNFWA1071E, ""},
        {nullptr, QNFWA1071E, ""},
    };
    for (const Case& c : cases) {
        Record record("/app", JCT_TYPE_SSL, kFilter | JCT_FLAG_MUTAUTHBA);
        record.r.ext.mutual_auth = dup(c.stored);
        record.addServer("backend", 443, JCT_TYPE_SSL);
        junction_ = std::make_unique<FakeTlsJunction>("/app");
        ASSERT_EQ(0ul, junction_->buildFrom(&record.r));
        EXPECT_EQ(c.status, prepare()) << (c.stored != nullptr ? c.stored : "(none)");
        if (c.status == 0) {
            EXPECT_EQ(c.authorization, header("authorization"));
        }
    }
}

TEST_F(BackendPrepareTest, ProxySessionCookiesOnlyWhenAskedFor) {
    kxcfg.session_tcp_session_cookie_name = const_cast<char*>("KV-H-session-id");
    kxcfg.session_temp_session_cookie_name = const_cast<char*>("KV-TEMP");
    kxcfg.failover_failover_cookie_name = const_cast<char*>("KV-FAILOVER");
    const std::string cookies = "cookie: KV-H-session-id=s; KV-TEMP=t; KV-FAILOVER=f; app=1\r\n";

    build(kFilter);
    ASSERT_EQ(0ul, prepare(cookies));
    for (const char* name : {"KV-H-session-id", "KV-TEMP", "KV-FAILOVER"}) {
        EXPECT_EQ(nullptr, backend_->cookies.getByName(name)) << name;
    }
    EXPECT_NE(nullptr, backend_->cookies.getByName("app"));

    build(kFilter | JCT_FLAG_SESSIONCOOKIE);
    ASSERT_EQ(0ul, prepare(cookies));
    const Cookie* session = backend_->cookies.getByName("KV-H-session-id");
    ASSERT_NE(nullptr, session);
    EXPECT_EQ("s", session->value.str());
    EXPECT_NE(nullptr, backend_->cookies.getByName("KV-FAILOVER"));
}

}  // namespace
