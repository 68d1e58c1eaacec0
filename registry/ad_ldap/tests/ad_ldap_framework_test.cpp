// The registry framework over the directory adapter: the store's
// "registry.conf" names the module that carries the adapter, bexa_
// initialises it by path and every call reaches the simulated domain
// through the adapter's entry points, records in the framework's layout.
#include "ad_ldap_fixture.h"

#include "kv/bexa_registry.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"

namespace {

using adtest::kTwoHosts;

const std::string kGroups = "ou=groups,dc=corp,dc=test";
const std::string kKvGroups = "cn=groups,cn=default,cn=Bexolin KV Domains,dc=corp,dc=test";

class Framework : public adtest::AdDirectory {
protected:
    void TearDown() override {
        if (bexa_ != nullptr) bexa_terminate(bexa_);
        kvreg_adapter_close();
        AdDirectory::TearDown();
    }
    // A store whose registry.conf has the given [registry] lines, and the
    // adapter's own file beside it.
    unsigned long openStore(const std::string& registryLines) {
        if (dir_.empty()) return 999;
        const std::string store = dir_ + "/store";
        ::mkdir(store.c_str(), 0700);
        std::ofstream(store + "/registry.conf") << "[registry]\n" << registryLines;
        std::ofstream(path_) << "[bexa-registry]\nenabled = yes\nbind-id = kvadmin@corp.test\nbind-pwd = "
                             << adtest::kBindPassword << "\n"
                             << kTwoHosts;
        ::chmod(path_.c_str(), 0600);
        char* error = nullptr;
        const unsigned long st = kvreg_adapter_open(store.c_str(), &error);
        EXPECT_EQ(st, 0u) << (error != nullptr ? error : "");
        free(error);
        return bexa_initialize(&bexa_, nullptr);
    }
    bexa_registry_handle_t* bexa_ = nullptr;
};

std::string s(const char* p) { return p != nullptr ? p : ""; }

TEST_F(Framework, CallsReachTheDirectoryThroughTheAdapterLibrary) {
    ASSERT_TRUE(dc1_->add("dn: cn=staff," + kGroups + "\nobjectClass: group\ncn: staff\nmember: cn=alice,ou=people,dc=corp,dc=test\n\n" +
                          "dn: " + kKvGroups + "\nobjectClass: container\ncn: groups\n\n" + "dn: cn=staff," + kKvGroups +
                          "\nobjectClass: BEXA-Group\nobjectClass: kvSimADGroup\nobjectCategory: BEXA-Group\ncn: staff"
                          "\nbexaGroupID: staff\nbexaUuidString: 6f1c2d3e-0000-4000-8000-00000000abcd\nbexaRegistryGID: cn=staff," +
                          kGroups + "\n\n"))
        << dc1_->error();
    ASSERT_TRUE(dc1_->modify("dn: cn=alice,ou=people,dc=corp,dc=test\nchangetype: modify\nadd: memberOf\nmemberOf: cn=staff," +
                             kGroups + "\n"))
        << dc1_->error();
    ASSERT_EQ(openStore("type = active_directory_ldap\nadapter-enabled = yes\nadapter-library = " KV_CERTMAPPER_MODULE
                   "\nadapter-config = " + path_ + "\n"),
              0u);
    ASSERT_EQ(bexa_handle_has_adapter(bexa_), 1);
    EXPECT_EQ(bexa_is_registry(), 1);
    EXPECT_EQ(bexa_is_registry_server_up(bexa_, nullptr), 1);

    bexa_user alice{};
    alice.user_id = strdup("alice");
    alice.properties = static_cast<bexa_property_list*>(calloc(1, sizeof(bexa_property_list)));
    alice.properties->count = 1;
    alice.properties->items = static_cast<BEXA_property*>(calloc(1, sizeof(BEXA_property)));
    alice.properties->items[0].name = strdup("sAMAccountName");
    ASSERT_EQ(bexa_get_user(bexa_, &alice), 0u);
    EXPECT_EQ(s(alice.registry_uid), "cn=alice,ou=people,dc=corp,dc=test");
    EXPECT_EQ(alice.last_login, 1u);
    EXPECT_EQ(alice.failed_logins, 2);
    EXPECT_EQ(alice.account_valid, 1);
    EXPECT_EQ(s(alice.given_name), "Alice");
    EXPECT_EQ(s(alice.uuid_string), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(alice.uuid[0], 0x0f);
    EXPECT_EQ(alice.uuid[15], 0x0e);
    ASSERT_NE(alice.login_types, nullptr);
    ASSERT_EQ(alice.login_types->count, 2);
    EXPECT_EQ(s(alice.login_types->names[1]), "cert");
    ASSERT_NE(alice.group_list, nullptr);
    EXPECT_EQ(alice.group_list->count, -1) << "counted on demand";
    EXPECT_EQ(s(alice.group_list->name), "alice");
    ASSERT_EQ(alice.properties->count, 1);
    ASSERT_EQ(alice.properties->items[0].count, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(alice.properties->items[0].values[0].data),
                          static_cast<size_t>(alice.properties->items[0].values[0].length)),
              "alice");

    // The user's groups, counted through the list the look-up left.
    EXPECT_EQ(bexa_grouplist_count(bexa_, alice.group_list), 1u);
    ASSERT_NE(alice.group_list->first, nullptr);
    EXPECT_EQ(s(alice.group_list->first->value), "staff");
    EXPECT_EQ(alice.group_list->first->kind, 1);
    bexa_group staff{};
    ASSERT_EQ(bexa_next_group(bexa_, alice.group_list, &staff, 1), 0u);
    EXPECT_EQ(s(staff.registry_gid), "cn=staff," + kGroups);
    EXPECT_EQ(bexa_next_group(bexa_, alice.group_list, &staff, 0), 5u) << "one entry only";

    // The group's members, walked.
    bexa_list members{};
    members.count = -1;
    ASSERT_EQ(bexa_group_userlist(bexa_, &staff, &members), 0u);
    ASSERT_EQ(members.count, 1);
    bexa_user member{};
    ASSERT_EQ(bexa_first_user(bexa_, &members, &member, 0), 0u);
    EXPECT_EQ(s(member.user_id), "alice");
    EXPECT_EQ(s(member.domain), "default") << "without fetch the product domain only";
    EXPECT_EQ(bexa_next_user(bexa_, &members, &member, 0), 5u);
    ASSERT_EQ(bexa_previous_user(bexa_, &members, &member, 1), 0u);
    EXPECT_EQ(s(member.registry_uid), "cn=alice,ou=people,dc=corp,dc=test") << "fetched";
    bexa_list_clear(&members);
    free(members.name);
    free(members.registry_id);

    // A list filled by the framework itself may hold directory DNs and
    // empty entries as well.
    bexa_list mixed{};
    bexa_list_entry e3{nullptr, nullptr, 1, strdup("alice")};
    bexa_list_entry e2{&e3, nullptr, 1, strdup("")};
    bexa_list_entry e1{&e2, nullptr, 2, strdup("cn=someone,ou=people,dc=corp,dc=test")};
    e2.prev = &e1;
    e3.prev = &e2;
    mixed.count = 3;
    mixed.first = &e1;
    bexa_user walked{};
    ASSERT_EQ(bexa_first_user(bexa_, &mixed, &walked, 1), 0u);
    EXPECT_EQ(s(walked.registry_uid), "cn=someone,ou=people,dc=corp,dc=test") << "a DN entry is no look-up";
    EXPECT_EQ(walked.user_id, nullptr);
    ASSERT_EQ(bexa_next_user(bexa_, &mixed, &walked, 1), 0u);
    EXPECT_EQ(s(walked.registry_uid), "cn=someone,ou=people,dc=corp,dc=test") << "an empty entry leaves the record";
    ASSERT_EQ(bexa_next_user(bexa_, &mixed, &walked, 1), 0u);
    EXPECT_EQ(s(walked.registry_uid), "cn=alice,ou=people,dc=corp,dc=test");
    EXPECT_EQ(s(walked.given_name), "Alice");
    EXPECT_EQ(bexa_next_user(bexa_, &mixed, &walked, 1), 5u);
    EXPECT_EQ(mixed.current, nullptr);
    ASSERT_EQ(bexa_previous_user(bexa_, &mixed, &walked, 0), 0u);
    EXPECT_EQ(s(walked.user_id), "alice");
    for (bexa_list_entry* e : {&e1, &e2, &e3}) free(e->value);
    bexa_user_clear(&walked);

    // The user's groups asked for directly.
    bexa_list groups{};
    groups.count = -1;
    ASSERT_EQ(bexa_user_grouplist(bexa_, &alice, &groups), 0u);
    EXPECT_EQ(groups.count, 1);
    EXPECT_EQ(groups.flag, 1);
    ASSERT_NE(groups.previous, nullptr) << "the last entry after filling";
    EXPECT_EQ(s(groups.previous->value), "staff");
    bexa_list_clear(&groups);
    free(groups.name);
    free(groups.registry_id);

    bexa_group byUuid{};
    byUuid.uuid_string = strdup("6f1c2d3e-0000-4000-8000-00000000abcd");
    ASSERT_EQ(bexa_get_group_by_uuid(bexa_, &byUuid), 0u);
    EXPECT_EQ(s(byUuid.group_id), "staff");
    bexa_group unknown{};
    unknown.uuid_string = strdup("00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(bexa_get_group_by_uuid(bexa_, &unknown), BEXA_S_GROUP_NOT_FOUND);
    bexa_group_free(&unknown);

    // Other look-ups and authentication: the adapter's statuses pass through.
    bexa_user byDn{};
    byDn.registry_uid = strdup("cn=alice,ou=people,dc=corp,dc=test");
    EXPECT_EQ(bexa_get_user_by_rgyid(bexa_, &byDn), 0u);
    EXPECT_EQ(s(byDn.user_id), "alice");
    bexa_user byCert{};
    byCert.cert_dn = strdup("CN=nobody");
    EXPECT_EQ(bexa_get_user_by_certdn(bexa_, &byCert), 11u);
    bexa_user nobody{};
    nobody.user_id = strdup("nobody");
    EXPECT_EQ(bexa_get_user(bexa_, &nobody), 30u);
    char right[] = "alice-pw-1", wrong[] = "wrong";
    const bexa_authndata good{0, static_cast<int32_t>(strlen(right)), right};
    const bexa_authndata bad{0, static_cast<int32_t>(strlen(wrong)), wrong};
    bexa_user login{};
    login.user_id = strdup("alice");
    EXPECT_EQ(bexa_authenticate_user(bexa_, &login, &good), 0u);
    EXPECT_EQ(bexa_authenticate_user(bexa_, &login, &bad), 23u);
    char* domain = nullptr;
    ASSERT_EQ(bexa_get_domain_name(bexa_, &domain), 0u);
    EXPECT_EQ(s(domain), "default");
    free(domain);

    for (bexa_user* u : {&alice, &member, &byDn, &byCert, &nobody, &login}) bexa_user_clear(u);
    bexa_group_clear(&staff);
    bexa_group_clear(&byUuid);
}

TEST_F(Framework, WithoutAnAdapterLibraryTheStoreAnswers) {
    const struct {
        const char* lines;
        unsigned long status;
        int adapter;
    } cases[] = {
        {"type = active_directory_ldap\nadapter-enabled = no\nadapter-library = " KV_CERTMAPPER_MODULE "\n", 0, 0},
        {"type = active_directory_ldap\nadapter-enabled = yes\n", 0, 0},
        {"type = active_directory_ldap\nadapter-library = /nonexistent/libnothing.so\n", 66, 0},
        // A library that is no adapter.
        {"type = active_directory_ldap\nadapter-library = " KV_LDAPCLIENT "\n", 66, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(openStore(c.lines), c.status) << c.lines;
        if (c.status != 0) {
            EXPECT_EQ(bexa_, nullptr);
            continue;
        }
        EXPECT_EQ(bexa_handle_has_adapter(bexa_), c.adapter) << c.lines;
        bexa_user u{};
        u.user_id = strdup("alice");
        EXPECT_EQ(bexa_get_user(bexa_, &u), 1u) << "not offered by the store";
        bexa_user_clear(&u);
        bexa_terminate(bexa_);
        bexa_ = nullptr;
    }
    // An adapter that cannot start gives its own status.
    EXPECT_NE(openStore("type = active_directory_ldap\nadapter-library = " KV_CERTMAPPER_MODULE
                        "\nadapter-config = " + dir_ + "/missing.conf\n"),
              0u);
    EXPECT_EQ(bexa_, nullptr);
}

}  // namespace
