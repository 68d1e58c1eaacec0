// The client identity's getters over real credentials of the
// authorization runtime.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "../../../http/protocol/tests/http_msg_capture.h"
#include "junctions/client_ident.h"
#include "junctions/jct_status.h"
#include "kvtest/policy_store.h"
#include "server/config/kx_config.h"
#include "jctfw_creds.h"

namespace {

using jctfw_test::makeCreds;

// Takes ownership of the text a getter returns: copies it, then frees it, which does nothing for
// null. Null becomes "(null)", so a missing value can be compared, and stored in the case tables,
// like any other string.
std::string take(char* text) {
    std::string out = text != nullptr ? text : "(null)";
    std::free(text);
    return out;
}

struct ClientIdent : ::testing::Test {
    void SetUp() override { http_test::MessageCapture::get(); }
    // Whatever handle ident.creds holds at the end of a test is deleted here. A test that only
    // borrows a credential must set the field back to 0 first. The real-IP option is global to the
    // process, so it is cleared here to keep one test's choice from reaching the next.
    void TearDown() override {
        if (ident.creds != 0) azn_creds_delete(&ident.creds);
        kxcfg.junction_insert_client_real_ip_for_option_r = 0;
    }
    tarv_client_ident_s_t ident{};
};

TEST_F(ClientIdent, WithoutCredential) {
    tcp_client_ident_build(&ident, 80, "10.0.0.5", 0);
    // The status starts at 1 so that the 0 expected below shows that the getter itself wrote it.
    unsigned long st = 1;
    EXPECT_EQ(take(client_ident_get_name(&ident, &st)), "(null)");
    EXPECT_EQ(st, 0u);
    // With no credential the getters differ: the name and the groups are null, while the DN is the
    // fixed text "unauthenticated". Status 0 goes with the null name, so a null alone does not
    // mean failure.
    EXPECT_EQ(take(client_ident_get_dn(&ident, &st)), "unauthenticated");
    EXPECT_EQ(take(client_ident_get_groups(&ident, &st)), "(null)");
    char* v4 = nullptr;
    char* v6 = nullptr;
    client_ident_get_remote_address(&ident, &v4, &v6);
    EXPECT_EQ(v4, nullptr);
    EXPECT_EQ(v6, nullptr);
}

TEST_F(ClientIdent, UnauthenticatedCredential) {
    // The credential does carry a principal name, but its mechanism marks it as unauthenticated,
    // so "anon" must not come back as the client's name.
    ident.creds = makeCreds({{azn_cred_mech_id, "yt_unauth"}, {azn_cred_principal_name, "anon"}});
    unsigned long st = 1;
    EXPECT_EQ(take(client_ident_get_name(&ident, &st)), "(null)");
    EXPECT_EQ(take(client_ident_get_dn(&ident, &st)), "unauthenticated");
}

TEST_F(ClientIdent, AuthenticatedCredentialNamesAndGroups) {
    ident.creds = makeCreds({{azn_cred_mech_id, "KV_LDAP"},
                             {azn_cred_principal_name, "alice"},
                             {azn_cred_registry_id, "cn=alice,o=example"},
                             {azn_cred_groups, "staff"},
                             {azn_cred_groups, "admins"}});
    unsigned long st = 1;
    EXPECT_EQ(take(client_ident_get_name(&ident, &st)), "alice");
    EXPECT_EQ(take(client_ident_get_dn(&ident, &st)), "cn=alice,o=example");
    EXPECT_EQ(st, 0u);
    // The two values of the one groups attribute come back in the order they were added, each in
    // double quotes, with a comma and no space between them.
    EXPECT_EQ(take(client_ident_get_groups(&ident, &st)), "\"staff\",\"admins\"");
    // The same groups as an array ended by a null pointer, so two groups fill indexes 0 and 1 and
    // index 2 is null. It is released through its own call, not through take().
    char** groups = client_ident_get_group_list(&ident, &st, nullptr);
    ASSERT_NE(groups, nullptr);
    EXPECT_STREQ(groups[1], "admins");
    EXPECT_EQ(groups[2], nullptr);
    client_ident_free_group_list(&ident, groups);

    // A name without a registry identifier is a failure of the runtime.
    tarv_client_ident_s_t other{};
    // This identity is local to the test, so TearDown does not see it and its credential is
    // deleted by hand below.
    other.creds = makeCreds({{azn_cred_mech_id, "KV_LDAP"}, {azn_cred_principal_name, "bob"}});
    auto& capture = http_test::MessageCapture::get();
    EXPECT_EQ(take(client_ident_get_dn(&other, &st)), "(null)");
    // Two codes are involved: the caller gets QNFYT0202E as the status, while the message captured
    // is QNFYT0201E.
    EXPECT_EQ(st, QNFYT0202E);
    EXPECT_FALSE(capture.textOf(QNFYT0201E).empty());
    EXPECT_EQ(take(client_ident_get_groups(&other, &st)), "(null)");
    azn_creds_delete(&other.creds);
}

TEST_F(ClientIdent, InsertingAuthDataReplacesTheCredential) {
    ssl_client_ident_build(&ident, 443, "::1", 1);
    EXPECT_EQ(ident.protection, 2);
    ident.creds = makeCreds({{azn_cred_principal_name, "first"}});
    azn_creds_h_t second = makeCreds({{azn_cred_mech_id, "KV_LDAP"}, {azn_cred_principal_name, "second"}});
    unsigned long st = 1;
    // From here the identity holds the very handle passed in, not a copy under a new handle.
    // TearDown deletes it through ident.creds, so the test must not delete `second` as well.
    client_ident_insert_auth_data(&ident, second, "second", &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(ident.creds, second);
    EXPECT_STREQ(ident.user_name, "second");
    EXPECT_EQ(take(client_ident_get_login_name(&ident)), "second");
}

TEST_F(ClientIdent, RemoteAddresses) {
    const struct {
        int realIp;
        const char* connAddress;
        int isIPv6;
        std::initializer_list<std::pair<const char*, const char*>> attrs;
        const char* v4;
        const char* v6;
    } cases[] = {
        {1, "2001:db8::7", 1, {{azn_cred_ip_family, "AF_INET"}, {azn_cred_network_address_str, "10.1.1.1"}},
         "(null)", "2001:db8::7"},
        {1, "192.0.2.9", 0, {}, "192.0.2.9", "(null)"},
        {0, "192.0.2.9", 0, {{azn_cred_ip_family, "AF_INET6"}, {azn_cred_network_address_str, "2001:db8::1"}},
         "(null)", "2001:db8::1"},
        {0, nullptr, 0, {{azn_cred_ip_family, "AF_INET"}, {azn_cred_network_address_str, "198.51.100.4"}},
         "198.51.100.4", "(null)"},
        {0, nullptr, 0, {{azn_cred_network_address_bin, "0x0a000102"}}, "10.0.1.2", "(null)"},
        {0, nullptr, 0, {{azn_cred_ip_address, "0x0201000a"}}, "10.0.1.2", "(null)"},
        {0, nullptr, 0, {{azn_cred_ip_address, "0"}}, "(null)", "(null)"},
        {0, nullptr, 0, {{azn_cred_principal_name, "x"}}, "(null)", "(null)"},
    };
    for (const auto& c : cases) {
        kxcfg.junction_insert_client_real_ip_for_option_r = c.realIp;
        tarv_client_ident_s_t id{};
        tcp_client_ident_build(&id, 80, c.connAddress, c.isIPv6);
        id.creds = makeCreds(c.attrs);
        char* v4 = nullptr;
        char* v6 = nullptr;
        client_ident_get_remote_address(&id, &v4, &v6);
        EXPECT_EQ(take(v4), c.v4) << c.v4 << "/" << c.v6;
        EXPECT_EQ(take(v6), c.v6) << c.v4 << "/" << c.v6;
        azn_creds_delete(&id.creds);
    }
}

// A logged-in user's credential, as the authorization runtime makes it from
// a login's identity record, names the client's own address whichever of
// its address fields the record fills: the host-order field alone (what the
// shipped "displaced-only" gives a login), the binary address without a
// family, or the generic fields; an IPv6 client's credential has the text
// and the family, and no binary address that a reader would take for a
// 32-bit number.
TEST_F(ClientIdent, ALoginsCredentialNamesTheClientsOwnAddress) {
    kvtest::PolicyStore policy;
    ASSERT_TRUE(policy.created());
    ASSERT_TRUE(policy.addUser("carol"));
    ASSERT_EQ(policy.start(), 0u);
    // The values are separate bits, so a row can fill several fields at once: kHostOrder | kBinary
    // is 3, and the trace message prints that sum.
    enum Fields { kHostOrder = 1, kBinary = 2, kGeneric = 4 };
    struct Case {
        const char* address;
        int fields;
        const char* v4;
        const char* v6;
    };
    const Case cases[] = {
        {"127.0.0.1", kHostOrder, "127.0.0.1", "(null)"},
        {"10.1.2.3", kHostOrder, "10.1.2.3", "(null)"},
        {"192.168.0.9", kHostOrder, "192.168.0.9", "(null)"},
        {"255.255.255.254", kHostOrder, "255.255.255.254", "(null)"},
        {"1.0.0.0", kHostOrder, "1.0.0.0", "(null)"},
        {"127.0.0.1", kBinary, "127.0.0.1", "(null)"},
        {"10.1.2.3", kBinary, "10.1.2.3", "(null)"},
        {"192.168.0.9", kHostOrder | kBinary, "192.168.0.9", "(null)"},
        {"10.1.2.3", kHostOrder | kBinary | kGeneric, "10.1.2.3", "(null)"},
        {"2001:db8::7", kGeneric, "(null)", "2001:db8::7"},
        {"::1", kGeneric, "(null)", "::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " fields " + std::to_string(c.fields));
        const bool v6 = std::string(c.address).find(':') != std::string::npos;
        unsigned char bytes[16] = {};
        ASSERT_EQ(inet_pton(v6 ? AF_INET6 : AF_INET, c.address, bytes), 1);
        uint32_t network = 0;
        // For an IPv6 address these four bytes are only the start of it and mean nothing alone.
        // They are used just under kHostOrder, which the IPv4 rows alone set.
        std::memcpy(&network, bytes, 4);
        // The descriptor points at `bytes` and the record points at the descriptor, so both have
        // to live until azn_id_get_creds2 has returned.
        azn_buffer_desc binary{v6 ? 16u : 4u, bytes};
        azn_authdefault2_t record{};
        record.user = const_cast<char*>("carol");
        if ((c.fields & kHostOrder) != 0) {
            record.ipaddr = ntohl(network);
            record.ipaddr_net = network;
        }
        if ((c.fields & (kBinary | kGeneric)) != 0) record.network_address_bin = &binary;
        if ((c.fields & kGeneric) != 0) {
            record.ip_family = const_cast<char*>(v6 ? azn_cred_ip_family_af_inet6 : azn_cred_ip_family_af_inet);
            record.ip_address = const_cast<char*>(c.address);
        }
        azn_creds_h_t creds = 0;
        ASSERT_EQ(azn_creds_create(&creds), 0u);
        azn_buffer_desc identity{sizeof record, &record};
        ASSERT_EQ(azn_id_get_creds2(nullptr, "password", &identity, creds), 0u);
        tarv_client_ident_s_t id{};
        tcp_client_ident_build(&id, 80, c.address, v6 ? 1 : 0);
        id.creds = creds;
        char* ipv4 = nullptr;
        char* ipv6 = nullptr;
        client_ident_get_remote_address(&id, &ipv4, &ipv6);
        EXPECT_EQ(take(ipv4), c.v4);
        EXPECT_EQ(take(ipv6), c.v6);
        // For IPv6 the read of the binary attribute has to fail. The value is released only if the
        // read returned one after all, which is also when the message has something to print.
        if (v6) {
            azn_string_t value = nullptr;
            const azn_status_t read = azn_creds_get_attr_value_string(creds, 0, azn_cred_network_address_bin, &value);
            EXPECT_NE(read, 0u) << "a binary address " << (value != nullptr ? value : "");
            if (value != nullptr) azn_release_string(&value);
        }
        // id.creds and creds are the same handle, so this one delete releases it.
        azn_creds_delete(&id.creds);
    }
}

// What the store says about the identity's permission on an object, with
// the statuses the junction layer gives its callers.
TEST_F(ClientIdent, PermissionOnAnObject) {
    kvtest::PolicyStore policy;
    ASSERT_TRUE(policy.created());
    ASSERT_TRUE(policy.addUser("carol"));
    // "reader" gives carol T and r from /Vortane down. "closed" gives her T alone at
    // /Vortane/web1/closed and takes the place of "reader" below that point. The POP asks for
    // privacy on /Vortane/web1/private and leaves the ACL as it is. All of this is written before
    // the store is started.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"acl", "create", "reader"},
             {"acl", "set", "reader", "user", "carol", "Tr"},
             {"acl", "attach", "/Vortane", "reader"},
             {"acl", "create", "closed"},
             {"acl", "set", "closed", "user", "carol", "T"},
             {"acl", "attach", "/Vortane/web1/closed", "closed"},
             {"pop", "create", "private", "--qop", "privacy"},
             {"pop", "attach", "/Vortane/web1/private", "private"}}) {
        ASSERT_EQ(policy.ctl(args), 0) << args[0] << " " << args[1] << " " << args[2];
    }
    ASSERT_EQ(policy.start({{azn_init_set_perminfo_attrs, azn_perminfo_qop_ulong}}), 0u);
    char* savedName = kxcfg.server_server_name;
    // The paths in the cases leave out the server: with this name, /closed/x is checked as
    // /Vortane/web1/closed/x, which is where the ACL and the POP are attached. The setting is
    // global, and only EXPECTs follow, which don't leave the test early, so the old name is put
    // back at the end.
    kxcfg.server_server_name = const_cast<char*>("web1");
    struct Case {
        int protection;
        unsigned long permission;
        const char* path;
        bool granted;
        unsigned long status;
    };
    // Permission 0x1 passes where carol has r and fails where she has only T. 0x10, which no ACL
    // here gives her, is denied in the same way. Two bits at once (0x3) and a path with an empty
    // segment are refused with statuses of their own, not with JCT_ACCESS_DENIED. The last two
    // rows differ only in protection: 0 fails the POP and 2, the level an SSL identity gets, meets
    // it.
    const Case cases[] = {
        {0, 0x1, "/app", true, 0},
        {0, 0x1, "/closed/x", false, JCT_ACCESS_DENIED},
        {0, 0x10, "/app", false, JCT_ACCESS_DENIED},
        {0, 0x3, "/app", false, 0x1005b1d7},
        {0, 0x1, "/a//b", false, 0x1005b2ef},
        {0, 0x1, "/private/x", false, QNFWA1076E},
        {2, 0x1, "/private/x", true, 0},
    };
    for (const Case& c : cases) {
        tcp_client_ident_build(&ident, 80, "127.0.0.1", 0);
        // Set after the build, so that the row's level stands whatever level the build itself
        // gives a TCP client.
        ident.protection = c.protection;
        ident.creds = policy.userCreds("carol");
        unsigned long st = 1;
        EXPECT_EQ(client_ident_check_perms_on_object(&ident, c.permission, c.path, &st), c.granted) << c.path;
        EXPECT_EQ(st, c.status) << c.path << " " << c.permission;
        // Without this, TearDown would delete a credential that the identity does not own.
        ident.creds = 0;  // the store's
    }
    kxcfg.server_server_name = savedName;
}

}  // namespace
