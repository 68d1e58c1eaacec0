// The glue: each mechanism's list in order with the common items, the
// address forms, the status maps, the password-change list, the identity
// on the handle and a level-9 trace without secrets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kv/ytauthn.h"
#include "kvtest/msg_capture.h"
#include "plox/ploxutils.h"
#include "xauthn/kvxglue.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// A handle of a configured mechanism with items 30 and 31 and a record.
class Glue : public ::testing::Test {
protected:
    void SetUp() override {
        kvtest::MessageCapture::get();
        ytauthn_entry_t entry{"ssl", KVX_GLUE_TEST_MODULE};
        ytauthn_stanza_t table{1, &entry};
        unsigned long status = 1;
        ytauthn_init(&table, nullptr, &status);
        ASSERT_EQ(status, 0u);
        ytpam_mech_select("ssl", &mech_, &status);
        ASSERT_EQ(status, 0u);
    }
    void TearDown() override {
        for (kv_pam_handle_t* h : handles_) kv_pam_end(h, 0);
        ytauthn_shutdown();
    }

    kv_pam_handle_t* handle(const char* mechanism, const char* method, ytauthn_authn_info_t* info) {
        kv_pam_handle_t* h = nullptr;
        EXPECT_EQ(kv_pam_start(mech_, nullptr, nullptr, &h), 0);
        if (mechanism != nullptr) kv_pam_set_item(h, KV_PAM_MECHANISM, mechanism);
        if (method != nullptr) kv_pam_set_item(h, KV_PAM_METHOD, method);
        if (info != nullptr) kv_pam_set_data(h, YT_AUTH_INFO, info, nullptr);
        handles_.push_back(h);
        return h;
    }

    // The list as (name, value) texts; byte values as their length.
    static Items items(const xnvlist_t* list) {
        Items out;
        for (int64_t i = 0; list != nullptr && i < list->count; ++i) {
            const xnvlist_item_t& item = list->items[i];
            if (item.name == nullptr) continue;
            const auto* bytes = static_cast<const char*>(item.value);
            const bool text = item.size > 0 && bytes[item.size - 1] == '\0' &&
                              std::strlen(bytes) + 1 == static_cast<size_t>(item.size);
            out.emplace_back(item.name, text ? std::string(bytes) : "<" + std::to_string(item.size) + ">");
        }
        return out;
    }

    Items marshal(const char* mechanism, const char* method, ytauthn_authn_info_t& info, unsigned long& status) {
        xnvlist_t* list = nullptr;
        status = kvxglue_make_auth_info(handle(mechanism, method, &info), nullptr, &list);
        Items out = items(list);
        kvxglue_destroy_auth_info(&list);
        EXPECT_EQ(list, nullptr);
        return out;
    }

    ytpam_mech_t* mech_ = nullptr;
    std::vector<kv_pam_handle_t*> handles_;
};

const Items kCommon = {{"xauthn_qop", "unknown"}, {"xauthn_browser_info", "unknown"}, {"xauthn_existing_cred", "0x0"}};

Items with(Items first, const Items& then = kCommon) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST_F(Glue, EachMechanismsItemsInOrder) {
    ytauthn_pair_t headers[] = {{const_cast<char*>("Request-URI"), const_cast<char*>("/x")},
                                {const_cast<char*>("entrust-client"), const_cast<char*>("Ym9i")}};
    ytauthn_http_info_t http{2, headers};
    const unsigned char der[] = {0x30, 0x00, 0x05};
    ytauthn_cert_element_t elements[] = {{600, const_cast<unsigned char*>(der), 3},
                                         {616, const_cast<char*>("cn=bob,o=x"), 10},
                                         {617, const_cast<char*>("ignored"), 7},
                                         {656, const_cast<char*>("cn=ca"), 5},
                                         {602, const_cast<char*>("0a1b"), 4}};
    ytauthn_ssl_info_t ssl{5, elements};
    ytauthn_passwd_info_t passwd{const_cast<char*>("bob"), const_cast<char*>("pw")};
    ytauthn_token_info_t token{const_cast<char*>("bob"), nullptr, const_cast<char*>("123456")};
    ytauthn_su_info_t su{const_cast<char*>("bob"), const_cast<char*>("password"), const_cast<char*>("admin"), 0x1f};
    // The failover cookie's attribute list, as the cookie reader hands it on.
    std::unique_ptr<cdsso_attrlist, void (*)(cdsso_attrlist*)> sets(plox_create_usr_attr_list(),
                                                                   plox_destroy_usr_attr_list);
    cdsso_user_attr* sid = plox_create_usr_attr("sid");
    plox_add_value_to_attr("s1", sid);
    plox_add_value_to_attr("s2", sid);
    plox_add_attr_to_list(sid, sets.get());
    ytauthn_failover_info_t failover{const_cast<char*>("bob"), const_cast<char*>("failover-password"), sets.get()};
    ytauthn_pair_t eaiPairs[] = {{const_cast<char*>("dept"), const_cast<char*>("web")}};
    ytauthn_eai_info_t eai{const_cast<char*>("bob"), 1, eaiPairs};
    unsigned char kerberosToken[] = {0x60, 0x01, 0x02};
    ytauthn_kerberos_info_t kerberos{};
    kerberos.token = kerberosToken;
    kerberos.token_length = 3;
    ytauthn_sso_create_info_t create{const_cast<char*>("https://a/b"), 2, 3, nullptr};
    ytauthn_sso_consume_info_t consume{const_cast<char*>("q=1"), const_cast<char*>("https://r/"), 1};

    const struct {
        const char* what;
        const char* mechanism;
        const char* method;
        void* record;
        unsigned long status;
        Items expected;
    } cases[] = {
        {"http-request", "http-request", nullptr, &http, 0,
         with({{"Request-URI", "/x"}, {"entrust-client", "Ym9i"}})},
        {"http-request without record", "HTTP-REQUEST", nullptr, nullptr, 0, kCommon},
        {"ssl", "ssl", nullptr, &ssl, 0,
         with({{"xauthn_cert", "<3>"},
               {"xauthn_cert_dn", "cn=bob,o=x"},
               {"xauthn_cert_issuer_dn", "cn=ca"},
               {"xauthn_cert_serial_number", "0a1b"}})},
        {"password", "password", nullptr, &passwd, 0, with({{"xauthn_username", "bob"}, {"xauthn_password", "pw"}})},
        {"token-card without password", "token-card", nullptr, &token, 0,
         with({{"xauthn_username", "bob"}, {"xauthn_token", "123456"}})},
        {"switch user", "su-password", nullptr, &su, 0,
         with({{"xauthn_username", "bob"},
               {"xauthn_admin_name", "admin"},
               {"xauthn_su_method", "password"},
               {"xauthn_admin_cred", "0x1f"}})},
        {"failover", "failover-password", nullptr, &failover, 0,
         with({{"xauthn_username", "bob"},
               {"xauthn_failover_method", "failover-password"},
               {"xauthn_num_attrs_sid", "2"},
               {"xauthn_attr_sid_0", "s1"},
               {"xauthn_attr_sid_1", "s2"}})},
        {"external authentication", "ext-auth-interface", nullptr, &eai, 0,
         with({{"xauthn_username", "bob"}, {"xauthn_num_attrs_", "1"}, {"xauthn_attr_dept", "web"}})},
        {"kerberos", "kerberosv5", nullptr, &kerberos, 0, with({{"xauthn_kerberos_token", "<3>"}})},
        {"sso-create", "sso-create", nullptr, &create, 0,
         with({{"xauthn_sso_type", "SSO_CREATE"},
               {"xauthn_input_url", "https://a/b"},
               {"xauthn_token_type", "3"},
               {"xauthn_vft_status", "2"}})},
        {"sso-consume", "sso-consume", nullptr, &consume, 0,
         with({{"xauthn_sso_type", "SSO_CONSUME"},
               {"xauthn_query_string", "q=1"},
               {"xauthn_referer", "https://r/"},
               {"xauthn_token_type", "1"}})},
        {"cred-ext-attr wraps password", "cred-ext-attr", "password", &passwd, 0,
         with({{"xauthn_username", "bob"}, {"xauthn_password", "pw"}},
              with(kCommon, {{"xauthn_method", "password"}}))},
        {"the method is added", "password", "password", &passwd, 0,
         with({{"xauthn_username", "bob"}, {"xauthn_password", "pw"}},
              with(kCommon, {{"xauthn_method", "password"}}))},
        {"cred-ext-attr as its own method", "cred-ext-attr", "cred-ext-attr", &passwd, 0x13212075, {}},
        {"cred-ext-attr without method", "cred-ext-attr", nullptr, &passwd, 0x132120c9, {}},
        {"no mechanism", nullptr, nullptr, &passwd, 0x132120c9, {}},
        {"unknown mechanism", "carrier-pigeon", nullptr, &passwd, 0x13212075, {}},
    };
    for (const auto& c : cases) {
        ytauthn_authn_info_t info{};
        info.mech_info = c.record;
        unsigned long status = 1;
        EXPECT_EQ(marshal(c.mechanism, c.method, info, status), c.expected) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
    }

    // Without the connection record there is nothing to marshal.
    xnvlist_t* list = nullptr;
    EXPECT_EQ(kvxglue_make_auth_info(handle("password", nullptr, nullptr), nullptr, &list), 0x132120c9u);
    EXPECT_EQ(list, nullptr);

    // A reply to a Kerberos exchange points the output at the glue's state.
    kerberos.reply = 1;
    ytauthn_authn_info_t info{};
    info.mech_info = &kerberos;
    unsigned long status = 1;
    EXPECT_EQ(marshal("kerberosv5", nullptr, info, status), with({{"xauthn_kerberos_token", ""}}));
    EXPECT_EQ(kerberos.output, &g_state);
    EXPECT_EQ(kerberos.output_length, 4u);
}

TEST_F(Glue, AddressForms) {
    auto v6 = [](const char* text) {
        static unsigned char bytes[8][16];
        static int next = 0;
        unsigned char* out = bytes[next++ % 8];
        inet_pton(AF_INET6, text, out);
        return out;
    };
    unsigned char v4[4] = {10, 1, 2, 3};
    uint32_t field = 0;
    std::memcpy(&field, v4, 4);
    uint32_t other = htonl(0xc0a80001);  // 192.168.0.1
    const struct {
        const char* what;
        uint32_t family;
        const char* text;
        const unsigned char* bytes;
        uint32_t ipv4;
        Items expected;
    } cases[] = {
        {"IPv4 client", AF_INET, "10.1.2.3", v4, field, {{"xauthn_ipaddr_ipv6", "::"}, {"xauthn_ipaddr", "10.1.2.3"}}},
        {"IPv4-mapped, no IPv4 field", AF_INET6, "::ffff:10.1.2.3", v6("::ffff:10.1.2.3"), 0,
         {{"xauthn_ipaddr_ipv6", "::ffff:10.1.2.3"}, {"xauthn_ipaddr", "10.1.2.3"}}},
        {"IPv4-mapped with an IPv4 field", AF_INET6, "::ffff:10.1.2.3", v6("::ffff:10.1.2.3"), other,
         {{"xauthn_ipaddr_ipv6", "::ffff:10.1.2.3"}, {"xauthn_ipaddr", "192.168.0.1"}}},
        {"IPv4-compatible", AF_INET6, "::10.1.2.3", v6("::10.1.2.3"), 0,
         {{"xauthn_ipaddr_ipv6", "::10.1.2.3"}, {"xauthn_ipaddr", "10.1.2.3"}}},
        {"loopback", AF_INET6, "::1", v6("::1"), 0, {{"xauthn_ipaddr_ipv6", "::1"}, {"xauthn_ipaddr", "0.0.0.0"}}},
        {"unspecified", AF_INET6, "::", v6("::"), 0, {{"xauthn_ipaddr_ipv6", "::"}, {"xauthn_ipaddr", "0.0.0.0"}}},
        {"native IPv6", AF_INET6, "2001:db8::1", v6("2001:db8::1"), 0,
         {{"xauthn_ipaddr_ipv6", "2001:db8::1"}, {"xauthn_ipaddr", "0.0.0.0"}}},
        {"IPv6 text without bytes", AF_INET6, "2001:db8::1", nullptr, 0,
         {{"xauthn_ipaddr_ipv6", "2001:db8::1"}, {"xauthn_ipaddr", "0.0.0.0"}}},
        {"only the IPv4 field", 0, nullptr, nullptr, field,
         {{"xauthn_ipaddr", "10.1.2.3"}, {"xauthn_ipaddr_ipv6", "::"}}},
        {"no address at all", 0, nullptr, nullptr, 0, {}},
    };
    for (const auto& c : cases) {
        ytauthn_authn_info_t info{};
        info.ip_family = c.family;
        info.ip_text = c.text;
        info.ip_bytes = c.bytes;
        info.ipaddr = c.ipv4;
        info.qop = "privacy";
        info.browser_info = "Agent";
        info.existing_cred = 0xabc;
        info.config_handle = reinterpret_cast<void*>(0x10);
        unsigned long status = 1;
        const Items expected = with(c.expected, {{"xauthn_qop", "privacy"},
                                                 {"xauthn_browser_info", "Agent"},
                                                 {"xauthn_existing_cred", "0xabc"},
                                                 {"xauthn_config", "0x10"}});
        EXPECT_EQ(marshal("http-request", nullptr, info, status), expected) << c.what;
    }
}

TEST_F(Glue, PasswordChangeListNeedsItsItems) {
    const struct {
        const char* what;
        const char* mechanism;
        const char* user;
        const char* old;
        const char* fresh;
        unsigned long status;
    } cases[] = {
        {"complete", "token-card", "bob", "old", "new", 0},
        {"no mechanism", nullptr, "bob", "old", "new", 0x13212064},
        {"no user", "token-card", nullptr, "old", "new", 0x132120c9},
        {"no old password", "token-card", "bob", nullptr, "new", 0x132120c9},
        {"no new password", "token-card", "bob", "old", nullptr, 0x132120c9},
    };
    for (const auto& c : cases) {
        kv_pam_handle_t* h = handle(c.mechanism, nullptr, nullptr);
        kv_pam_set_item(h, KV_PAM_USER, c.user);
        kv_pam_set_item(h, KV_PAM_OLD_PASSWORD, c.old);
        kv_pam_set_item(h, KV_PAM_NEW_PASSWORD, c.fresh);
        xnvlist_t* list = nullptr;
        EXPECT_EQ(kvxglue_make_chpass_info(h, nullptr, &list), c.status) << c.what;
        if (c.status == 0) {
            const Items expected = {{"xauthn_username", "bob"},
                                    {"xauthn_password", "old"},
                                    {"xauthn_new_password", "new"},
                                    {"xauthn_method", "token-card"}};
            EXPECT_EQ(items(list), expected);
        } else {
            EXPECT_EQ(list, nullptr) << c.what;
        }
        kvxglue_destroy_auth_info(&list);
    }
    EXPECT_EQ(kvxglue_ytauthn_to_pam_st(0x132120c9), 9);
}

TEST(GlueStatus, TheThreeMaps) {
    const std::pair<unsigned long, unsigned long> xauthn[] = {
        {0, 0},           {1, 0x132120c8},  {5, 0x1321206f},  {12, 0x13212079}, {13, 0x132120c8}, {14, 0x132120c9},
        {17, 0x132120cc}, {25, 0x132120d4}, {26, 0x132120d6}, {29, 0x1321212c}, {35, 0x13212132}, {36, 0x13212133},
        {37, 0x132120dc}, {38, 0x13212065}, {40, 0x13212065}};
    for (const auto& [from, to] : xauthn) {
        EXPECT_EQ(kvxglue_map_xauthn_status(from, 0), to) << from;
        EXPECT_EQ(kvxglue_xauthn_to_ytauthn_st(from), to) << from;
    }
    EXPECT_EQ(kvxglue_map_xauthn_status(40, 1), 40u) << "propagated unchanged";
    EXPECT_EQ(kvxglue_map_xauthn_status(37, 1), 0x132120dcu) << "known statuses are always mapped";

    const std::pair<unsigned long, int> framework[] = {
        {0, 0},          {9, 9},          {32, 32},          {40, 3},          {0x1321206f, 5},
        {0x132120c9, 9}, {0x132120cc, 27}, {0x13212133, 32}, {0x132120c8, 3}, {0x13212065, 3}};
    for (const auto& [from, to] : framework) EXPECT_EQ(kvxglue_ytauthn_to_pam_st(from), to) << std::hex << from;

    const std::pair<unsigned long, unsigned long> registry[] = {
        {0, 0},    {3, 3},    {254, 3},  {49, 13},  {81, 11},  {211, 14}, {88, 6},   {99, 5},   {224, 10},
        {241, 15}, {222, 18}, {223, 17}, {225, 30}, {228, 31}, {229, 33}, {230, 34}, {231, 32}, {250, 35},
        {234, 19}, {235, 29}, {251, 21}, {5, 2},    {255, 2},  {1000, 2}};
    for (const auto& [from, to] : registry) EXPECT_EQ(kvxglue_registry_to_xauthn_st(from), to) << from;

    const char* none[] = {"-l", "2"};
    EXPECT_EQ(checkPropagateCustomCdasErrors(2, none), 0);
    const char* some[] = {"x", "mode=propagate_custom_cdas_errors,y"};
    EXPECT_EQ(checkPropagateCustomCdasErrors(2, some), 1);
    EXPECT_EQ(kvxglue_xauthn_to_ytauthn_st(40), 40u);
}

TEST_F(Glue, IdentityIsMadeOnceAndReused) {
    kv_pam_handle_t* h = handle("ssl", nullptr, nullptr);
    xauthn_identity* first = nullptr;
    ASSERT_EQ(kvxglue_make_identity(h, &first), 0u);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, 0u);
    EXPECT_EQ(first->name, nullptr);
    first->name = strdup("kept");
    xauthn_identity* second = nullptr;
    ASSERT_EQ(kvxglue_make_identity(h, &second), 0u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(xauthn_util_entry_to_creds("0x1f"), 0x1fu);
    EXPECT_EQ(xauthn_util_entry_to_creds("ff"), 0xffu);
    EXPECT_EQ(xauthn_util_entry_to_pointer("0x10"), reinterpret_cast<void*>(0x10));
}

TEST_F(Glue, LevelNineTraceHoldsNoSecret) {
    char tmpl[] = "/tmp/glue_trace.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string log = std::string(tmpl) + "/debug.log";
    unsigned long st = 0;
    kv_svc_debug_routing(("wca:*.9:UTF8FILE:" + log).c_str(), &st);
    ASSERT_EQ(st, 0u);

    ytauthn_token_info_t token{const_cast<char*>("bob"), const_cast<char*>("s3cret-pw"),
                               const_cast<char*>("s3cret-token")};
    ytauthn_authn_info_t info{};
    info.mech_info = &token;
    unsigned long status = 1;
    EXPECT_FALSE(marshal("token-card", nullptr, info, status).empty());
    kv_pam_handle_t* h = handle("token-card", nullptr, nullptr);
    kv_pam_set_item(h, KV_PAM_USER, "bob");
    kv_pam_set_item(h, KV_PAM_OLD_PASSWORD, "s3cret-old");
    kv_pam_set_item(h, KV_PAM_NEW_PASSWORD, "s3cret-new");
    xnvlist_t* list = nullptr;
    ASSERT_EQ(kvxglue_make_chpass_info(h, nullptr, &list), 0u);
    kvxglue_destroy_auth_info(&list);
    kv_svc_debug_routing("wca:*.0:DISCARD:", &st);

    std::stringstream all;
    all << std::ifstream(log).rdbuf();
    const std::string trace = all.str();
    EXPECT_NE(trace.find("authnInfo - name: xauthn_username, value: bob"), std::string::npos) << trace;
    EXPECT_NE(trace.find("authnInfo - name: xauthn_token, value: ********"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Change Password Info. Username: bob, Method: token-card"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

}  // namespace
