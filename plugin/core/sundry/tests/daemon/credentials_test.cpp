#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kv/bexa_registry.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "kvtest/policyctl.h"
#include "pic_msgs.h"
#include "zkn/zkn_authn_status_map.h"
#include "zkn/zkn_authn_type.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_registry.h"
#include "zkn/zkn_vault.h"
#include "kv/vyn.h"
#include "zkn_log_capture.h"
#include "zkn_test_child.h"
#include "zkn_test_root.h"

namespace {

std::string attribute(azn_creds_h_t creds, const char* name) {
    azn_string_t value = nullptr;
    if (azn_creds_get_attr_value_string(creds, 0, name, &value) != 0 || value == nullptr) return "<none>";
    std::string out = value;
    azn_release_string(&value);
    return out;
}

using zkntest::inChild;

// A policy store with users and a group, the authorization runtime and the
// registry adapter over it.
class Credentials : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zkn_creds_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        store_ = dir_ + "/store";
        const std::string pw = dir_ + "/pw";
        std::ofstream(pw) << "passw0rd-1\n";
        ASSERT_EQ(kvtest::policyctl(store_, {"create", "--admin", "sec_warden", "--password-file", pw}), 0);
        for (const char* user : {"alice", "bob"})
            ASSERT_EQ(kvtest::policyctl(store_, {"user", "add", user, "--password-file", pw}), 0);
        ASSERT_EQ(kvtest::policyctl(store_, {"group", "add", "staff", "--dn", "cn=staff,o=example"}), 0);
        ASSERT_EQ(kvtest::policyctl(store_, {"group", "add", "others"}), 0);
        ASSERT_EQ(kvtest::policyctl(store_, {"group", "member", "staff", "alice"}), 0);
        config_ = dir_ + "/azn.conf";
        std::ofstream(config_) << "[aznapi-configuration]\ndb-file = " << store_ << "\n";
        azn_attrlist_h_t init = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, config_.c_str());
        ASSERT_EQ(azn_initialize(init, nullptr), 0u);
        azn_attrlist_delete(&init);
        ASSERT_EQ(kvreg_adapter_open(store_.c_str(), nullptr), OLQ_S_OK);
        std::vector<ytauthn_entry_t> levels{{"level", "unauthenticated"}, {"level", "password"}};
        ytauthn_stanza_t none{0, nullptr}, ls{2, levels.data()};
        unsigned long status = 1;
        ytauthn_init(&none, &ls, &status);
        ASSERT_EQ(status, 0u);
    }
    void TearDown() override {
        ytauthn_shutdown();
        azn_shutdown();
        kvreg_adapter_close();
        (void)!system(("rm -rf '" + dir_ + "'").c_str());
    }
    azn_creds_h_t credsOf(const char* user) {
        azn_authdefault2_t record{};
        record.user = const_cast<char*>(user);
        azn_buffer_desc buffer{sizeof record, &record};
        azn_creds_h_t creds = 0;
        EXPECT_EQ(azn_creds_create(&creds), 0u);
        EXPECT_EQ(azn_id_get_creds2(nullptr, nullptr, &buffer, creds), 0u) << user;
        return creds;
    }
    std::string dir_, store_, config_;
};

TEST_F(Credentials, AddressAttributesUnderBothSwitches) {
    auto& log = zkntest::LogCapture::get();
    const char* none = "<none>";
    struct Case {
        const char* text;
        bool ipv6, compat;
        uint32_t status;
        const char *ip, *str, *family, *bin;
        bool logged;
    } cases[] = {
        {"10.1.2.3", true, true, 0, "0x0302010A", "10.1.2.3", "AF_INET", "0x0A010203", false},
        {"10.1.2.3", false, true, 0, "0x0302010A", none, none, none, false},
        {"10.1.2.3", true, false, 0, none, "10.1.2.3", "AF_INET", "0x0A010203", false},
        {"10.1.2.3", false, false, 0, none, none, none, none, false},
        {"::FFFF:10.1.2.3", true, true, 0, "0x0302010A", "10.1.2.3", "AF_INET", "0x0A010203", false},
        {"0.0.0.0", true, true, 0, "0x00000000", "0.0.0.0", "AF_INET", "0x00000000", false},
        {"::1", true, true, 0, none, "::1", "AF_INET6", none, false},
        {"::1", false, true, 0, none, none, none, none, false},
        {"300.1.1.1", true, false, DVZIC0002E, none, "300.1.1.1", "AF_INET", none, true},
        {"300.1.1.1", false, true, DVZIC0002E, none, none, none, none, true},
        {"", true, true, 0, none, none, none, none, false},
    };
    for (const Case& c : cases) {
        log.clear();
        azn_creds_h_t creds = 0;
        ASSERT_EQ(azn_creds_create(&creds), 0u);
        EXPECT_EQ(zkn_azn_clean_cred_ipaddr_attrs(ZKNStringRef(c.text), static_cast<long>(creds), c.ipv6, c.compat),
                  c.status)
            << c.text << c.ipv6 << c.compat;
        EXPECT_EQ(attribute(creds, azn_cred_ip_address), c.ip) << c.text << c.ipv6 << c.compat;
        EXPECT_EQ(attribute(creds, azn_cred_network_address_str), c.str) << c.text << c.ipv6 << c.compat;
        EXPECT_EQ(attribute(creds, azn_cred_ip_family), c.family) << c.text << c.ipv6 << c.compat;
        EXPECT_EQ(attribute(creds, azn_cred_network_address_bin), c.bin) << c.text << c.ipv6 << c.compat;
        EXPECT_EQ(log.has(DVZIC1068E), c.logged) << c.text;
        azn_creds_delete(&creds);
    }
}

TEST_F(Credentials, UpdateKeepsQopAndBrowserForAnUnparsableAddress) {
    azn_creds_h_t creds = 0;
    ASSERT_EQ(azn_creds_create(&creds), 0u);
    EXPECT_EQ(zkn_azn_update_cred_attrs(static_cast<long>(creds), "privacy", "Agent/1", "10.0.0.1", true, true), 0u);
    EXPECT_EQ(attribute(creds, azn_cred_qop_info), "privacy");
    EXPECT_EQ(attribute(creds, azn_cred_browser_info), "Agent/1");
    EXPECT_EQ(zkn_azn_update_cred_attrs(static_cast<long>(creds), "none", "Agent/2", "999.0.0.1", true, true),
              DVZIC0002E);
    EXPECT_EQ(attribute(creds, azn_cred_qop_info), "privacy");
    azn_creds_delete(&creds);
}

TEST_F(Credentials, AuthenticationRecordFields) {
    struct Case {
        const char* text;
        bool ipv6, compat;
        uint32_t status;
        uint32_t ipaddr;  // network order
        uint32_t family;
        const char* recordText;
        bool bytes;
    } cases[] = {
        {"10.1.2.3", true, true, 0, htonl(0x0a010203), AF_INET, "10.1.2.3", true},
        {"::ffff:10.1.2.3", false, true, 0, htonl(0x0a010203), 0, nullptr, false},
        {"10.1.2.3", true, false, 0, 0, AF_INET, "10.1.2.3", true},
        {"fe80::1", true, true, 0, 0, AF_INET6, "fe80::1", false},
        {"fe80::1", false, true, 0, 0, 0, nullptr, false},
        {"10.1.2.3", false, false, DVZIC0002E, 0, 0, nullptr, false},
        {"", true, true, DVZIC0002E, 0, 0, nullptr, false},
        {"10.1.2", true, true, DVZIC0002E, 0, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        ytauthn_authn_info_t record{};
        in_addr address{};
        EXPECT_EQ(zkn_authn_add_ipaddr_fields(ZKNStringRef(c.text), &record, &address, c.ipv6, c.compat), c.status)
            << c.text;
        EXPECT_EQ(record.ipaddr, c.ipaddr) << c.text;
        EXPECT_EQ(record.ip_family, c.family) << c.text;
        EXPECT_STREQ(record.ip_text, c.recordText) << c.text;
        EXPECT_EQ(record.ip_bytes != nullptr, c.bytes) << c.text;
    }
    // Fields the caller set keep their values.
    ytauthn_authn_info_t record{};
    record.ip_text = "given";
    record.ip_family = 99;
    in_addr address{};
    EXPECT_EQ(zkn_authn_add_ipaddr_fields(ZKNStringRef("10.1.2.3"), &record, &address, true, true), 0u);
    EXPECT_STREQ(record.ip_text, "given");
    EXPECT_EQ(record.ip_family, 99u);
    EXPECT_EQ(zkn_authn_add_ipaddr_fields(ZKNStringRef("10.1.2.3"), nullptr, &address, true, true), DVZIC0002E);
    EXPECT_EQ(zkn_authn_add_ipaddr_fields(ZKNStringRef("10.1.2.3"), &record, nullptr, true, true), DVZIC0002E);

    azn_authdefault2_t defaults{};
    char presetFamily[] = "preset";
    defaults.ip_family = presetFamily;
    EXPECT_NO_FATAL_FAILURE(zkn_azn_set_id_attrs(defaults, &address, ZKNStringRef("10.1.2.3"),
                                                 ZKNStringRef("AF_INET"), 2, true, true));
    EXPECT_EQ(defaults.ipaddr, 0x0a010203u);
    EXPECT_EQ(defaults.ipaddr_net, htonl(0x0a010203));
    EXPECT_STREQ(defaults.ip_family, "preset");
    EXPECT_STREQ(defaults.ip_address, "10.1.2.3");
}

TEST_F(Credentials, UnauthenticatedCredential) {
    ZKNAuthnStatusMap map;
    map.initialize(false);
    long cred = 7;
    ASSERT_EQ(zkn_authn_create_unauth_cred(&cred, "privacy", "Agent/1", "10.1.2.3", true, true, &map), 0u);
    ASSERT_NE(cred, 0);
    const auto creds = static_cast<azn_creds_h_t>(cred);
    EXPECT_EQ(attribute(creds, azn_cred_principal_name), "unauthenticated");
    EXPECT_EQ(attribute(creds, "AUTHENTICATION_LEVEL"), "0");
    EXPECT_EQ(attribute(creds, azn_cred_qop_info), "privacy");
    azn_creds_h_t h = creds;
    azn_creds_delete(&h);
    cred = 7;
    EXPECT_EQ(zkn_authn_create_unauth_cred(&cred, "privacy", "Agent/1", "10.1.2.3", false, false, &map), DVZIC0002E);
    EXPECT_EQ(cred, 0);
}

TEST_F(Credentials, GroupMembershipAndPrincipals) {
    const azn_creds_h_t alice = credsOf("alice"), bob = credsOf("bob"), alice2 = credsOf("alice");
    EXPECT_EQ(inChild([&] {
                  if (!zkn_is_group_member("staff", static_cast<long>(alice))) return 1;
                  if (zkn_is_group_member("staff", static_cast<long>(bob))) return 2;
                  if (zkn_is_group_member("others", static_cast<long>(alice))) return 3;
                  if (zkn_is_group_member("no-such-group", static_cast<long>(alice))) return 4;
                  return 0;
              }),
              0);
    // The UUID compares without regard to case.
    const std::string uuid = attribute(alice, azn_cred_group_uuids);
    ASSERT_NE(uuid, "<none>");
    std::string upper = uuid;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(zkn_is_uuid_group_member(reinterpret_cast<const unsigned char*>(upper.c_str()), static_cast<long>(alice)));
    EXPECT_FALSE(zkn_is_uuid_group_member(reinterpret_cast<const unsigned char*>(upper.c_str()), static_cast<long>(bob)));

    EXPECT_TRUE(zkn_azn_creds_id_equal(static_cast<long>(alice), static_cast<long>(alice2)));
    EXPECT_FALSE(zkn_azn_creds_id_equal(static_cast<long>(alice), static_cast<long>(bob)));
    EXPECT_FALSE(zkn_azn_creds_id_equal(static_cast<long>(alice), 0));
    azn_creds_h_t blank = 0;
    azn_creds_create(&blank);
    EXPECT_FALSE(zkn_azn_creds_id_equal(static_cast<long>(blank), static_cast<long>(alice)));
    for (azn_creds_h_t c : {alice, bob, alice2, blank}) azn_creds_delete(&c);
}

TEST_F(Credentials, RegistryKindAndGroupLookUps) {
    EXPECT_EQ(inChild([&] {
                  if (zkn_determine_registry_type() != 1) return 1;
                  if (zkn_bexa_handle() == nullptr) return 2;
                  if (zkn_determine_bexa_registry_type() != 2) return 3;
                  char* name = zkn_bexa_lookup_group_by_uuid("Default", "00000000-0000-0000-0000-000000000000");
                  if (name != nullptr) return 4;
                  char* staff = zkn_olq_lookup_group_by_dn("Default", "CN=staff,O=example");
                  if (staff == nullptr || std::string(staff) != "staff") return 5;
                  free(staff);
                  char* text = nullptr;
                  if (zkn_bexa_check_multidomain(&text) != 0 || text == nullptr) return 6;
                  free(text);
                  return 0;
              }),
              0);
    ASSERT_EQ(kvtest::policyctl(store_, {"registry", "--type", "native", "--adapter", "no"}), 0);
    EXPECT_EQ(inChild([&] {
                  kvreg_adapter_open(store_.c_str(), nullptr);
                  if (zkn_determine_registry_type() != 0) return 1;
                  if (zkn_bexa_handle() != nullptr) return 2;
                  zkn_registry_init();
                  return olq_get_option(1) != nullptr && olq_get_option(2) != nullptr ? 0 : 3;
              }),
              0);
}

TEST(AuthnType, NamesAndCodes) {
    struct Case {
        ZKNAuthnType code;
        const char* name;
    } cases[] = {
        {zkn_authn_code('B', 'A'), "basicAuthRFC2617"}, {zkn_authn_code('S', 'U', 'S'), "zelqCDSSO"},
        {zkn_authn_code('S', 'U', 'P'), "passwordOther"}, {zkn_authn_code('Y', 'T', ' '), "zelqYTUser"},
        {zkn_authn_code('N', 'T'), "ntlm"},             {zkn_authn_code('U', 'N'), "unauth"},
    };
    for (const Case& c : cases) EXPECT_STREQ(zkn_authn_map_authn_type(c.code, false), c.name);
    EXPECT_EQ(zkn_authn_code('B', 'A'), 0x4241u);
    EXPECT_EQ(zkn_authn_code('S', 'U', 'S'), 0x535553u);
    EXPECT_EQ(zkn_authn_map_authn_type(zkn_authn_code('S', 'U'), false), nullptr);
    EXPECT_STREQ(zkn_authn_map_authn_type(zkn_authn_code('S', 'U'), true), "identityAssertion");
    EXPECT_EQ(zkn_authn_map_authn_type(ZKNStringRef("passwordOther")), zkn_authn_code('F', 'M'));
    EXPECT_EQ(zkn_authn_map_authn_type(ZKNStringRef("ntlm")), zkn_authn_code('S', 'P', 'N'));
    EXPECT_EQ(zkn_authn_map_authn_type(ZKNStringRef("NTLM")), 0u);
    EXPECT_EQ(zkn_authn_map_authn_type(ZKNStringRef("zelqYTUser")), zkn_authn_code('Y', 'T', 'U'));
}

TEST(AttrsDump, LinesPerValue) {
    azn_attrlist_h_t list = 0;
    ASSERT_EQ(azn_attrlist_create(&list), 0u);
    azn_attrlist_add_entry(list, "name", "alice");
    azn_attrlist_add_entry(list, "name", "bob");
    azn_attrlist_add_entry_ulong(list, "count", 42);
    ZKNString out;
    zkn_azn_attrs_dump(static_cast<long>(list), ZKNStringRef("  "), &out);
    const std::string text(out.getData(), static_cast<size_t>(out.getLen()));
    EXPECT_NE(text.find("  name = alice\n  name = bob\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  count = 42\n"), std::string::npos) << text;
    azn_attrlist_delete(&list);
    ZKNString none;
    zkn_azn_attrs_dump(0, ZKNStringRef("x: "), &none);
    EXPECT_STREQ(none.getNullTermData(), "x: <null>");
}

}  // namespace

namespace {

int vaultctl(const std::string& store, const std::vector<std::string>& args, const std::string& input) {
    const char* binaries = std::getenv("KV_TEST_BINARY_DIR");
    if (binaries == nullptr) return -1;
    std::string command = std::string(binaries) + "/platform/vault/vaultctl --store '" + store + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) return -1;
    fputs(input.c_str(), pipe);
    return pclose(pipe);
}

// The native registry's vault: at most ten look-ups at once, each record's
// binding reused, a lost connection reopened through the registry library.
TEST_F(Credentials, VaultPoolAndLostConnections) {
    ASSERT_EQ(vaultctl(store_, {"set", "alice", "r:backend", "alice-be"}, "be-secret\n"), 0);
    ASSERT_EQ(kvtest::policyctl(store_, {"registry", "--type", "native", "--adapter", "no"}), 0);
    EXPECT_EQ(inChild([&] {
                  kvreg_adapter_open(store_.c_str(), nullptr);
                  if (zkn_determine_registry_type() != 0) return 1;
                  if (zkn_vyn_init() != 0) return 2;
                  char* user = nullptr;
                  char* password = nullptr;
                  if (zkn_vyn_resource_cred_show("alice", "backend", &user, &password) != 0) return 3;
                  if (user == nullptr || std::string(user) != "alice-be") return 4;
                  if (password == nullptr || std::string(password) != "be-secret") return 5;
                  free(user);
                  free(password);
                  if (zkn_vyn_resource_cred_show("bob", "backend", &user, &password) == 0) return 6;
                  if (zkn_vyn_resource_cred_show("nobody-zkn", "backend", &user, &password) != DVZIC0833E) return 7;
                  // Eleven at once: the eleventh waits for a record and reuses
                  // its binding, so no more than ten are ever opened.
                  std::vector<std::thread> lookups;
                  std::atomic<int> found{0};
                  for (int i = 0; i < 11; ++i)
                      lookups.emplace_back([&] {
                          for (int k = 0; k < 20; ++k) {
                              char* u = nullptr;
                              char* p = nullptr;
                              if (zkn_vyn_resource_cred_show("alice", "backend", &u, &p) == 0) ++found;
                              free(u);
                              free(p);
                          }
                      });
                  for (auto& t : lookups) t.join();
                  if (found != 220) return 8;
                  const int opened = Vyn_test_bindings_opened();
                  if (opened > 10) return 9;
                  // A binding whose connection went is closed, reopened and asked again.
                  Vyn_test_lose_connections(1);
                  if (zkn_vyn_resource_cred_show("alice", "backend", &user, &password) != 0) return 10;
                  free(user);
                  free(password);
                  if (Vyn_test_bindings_opened() != opened + 1) return 11;
                  if (zkn_vyn_term() != 0) return 12;
                  if (zkn_vyn_resource_cred_show("alice", "backend", &user, &password) != DVZIC0856E) return 13;
                  return 0;
              }),
              0);
}

// With the adapter serving, the resource credentials come from the adapter:
// the resource's own, else those of the first resource group listing it.
TEST_F(Credentials, AdapterResourceCredentials) {
    ASSERT_EQ(vaultctl(store_, {"set", "alice", "r:backend", "alice-be"}, "be-secret\n"), 0);
    ASSERT_EQ(vaultctl(store_, {"set", "alice", "g:apps", "alice-apps"}, "apps-secret\n"), 0);
    EXPECT_EQ(inChild([&] {
                  if (zkn_determine_registry_type() != 1) return 1;
                  char* user = nullptr;
                  char* password = nullptr;
                  if (zkn_vyn_resource_cred_show("alice", "backend", &user, &password) != 0) return 2;
                  if (user == nullptr || std::string(user) != "alice-be") return 3;
                  free(user);
                  free(password);
                  // No resource groups at all: the search ends without a credential.
                  if (zkn_vyn_resource_cred_show("alice", "payroll", &user, &password) != 0) return 4;
                  if (user != nullptr || password != nullptr) return 5;
                  std::ofstream(store_ + "/resgroups.conf")
                      << "# group and its resources\nempty\nother payroll-old\napps crm payroll\nlater payroll\n";
                  if (zkn_vyn_resource_cred_show("alice", "payroll", &user, &password) != 0) return 6;
                  if (user == nullptr || std::string(user) != "alice-apps") return 7;
                  if (password == nullptr || std::string(password) != "apps-secret") return 8;
                  free(user);
                  free(password);
                  // A group that holds the resource but has no credential for the user.
                  if (zkn_vyn_resource_cred_show("bob", "crm", &user, &password) != DVZIC0832W) return 9;
                  // Names are compared exactly; a resource in no group fails.
                  for (const char* resource : {"elsewhere", "Payroll", "payroll-ol", "empty"})
                      if (zkn_vyn_resource_cred_show("alice", resource, &user, &password) != DVZIC0832W) return 10;
                  return 0;
              }),
              0);
}

}  // namespace
