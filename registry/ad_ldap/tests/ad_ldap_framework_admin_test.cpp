// The registry framework's changing calls through the module that carries
// the directory adapter: password changes and resets, account state,
// users created and group members added through the administration
// interface, policies, registry properties of any object and of groups,
// domain handles and what the adapter says of itself. The store's
// registry is the simulated domain and the store administers it.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "ad_ldap_fixture.h"
#include "adldap/ad_ldap_user.h"
#include "kv/bexa_registry.h"
#include "kv/kv_registry.h"
#include "kv/kv_trace.h"
#include "kv/olq.h"
#include "kvtest/policy_store.h"
#include "ytadmin.h"
#include "ytadmin_policy.h"
#include "ytadmin_user.h"

namespace {

// The DN constants are built from one another, and within a file they are initialized in the order
// of their definition, so kTail has to stay first.
const std::string kTail = "cn=default,cn=Bexolin KV Domains,dc=corp,dc=test";
const std::string kKv = "cn=users," + kTail;
const std::string kBindDn = "cn=kvadmin,cn=users,cn=system," + kTail;
const std::string kAlice = "cn=alice,ou=people,dc=corp,dc=test", kBob = "cn=bob,ou=people,dc=corp,dc=test";
const std::string kStaff = "cn=staff,ou=groups,dc=corp,dc=test";
// One identity in two roles: the adapter binds to the directory with it, and the store knows it as
// a member of yt-admin.
constexpr const char* kAdmin = "kvadmin@corp.test";

// A std::string must not be built from a null pointer, and text fields of the records can be null.
std::string s(const char* p) { return p != nullptr ? p : ""; }

// The context is the vector given to kv_trace_set_writer. It has to outlive the writer, so the
// tests reset the writer before their vector goes out of scope.
void captureLine(const char*, const char*, int, int, const char* text, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(text);
}

// A password record as the framework's callers make it.
struct Password {
    // data points into value, which is declared first and therefore built first. Because of that
    // pointer a Password must not be copied or moved; std::optional::emplace builds it in place.
    // The length leaves out the terminating zero.
    explicit Password(const char* text) : value(text), data{0, static_cast<int32_t>(value.size()), value.data()} {}
    std::string value;
    bexa_authndata data;
};

// A name list over fixed texts (not owned).
struct Names {
    // The texts are moved in before their addresses are taken, and list points at the pointers
    // vector, so the object has to stay where it was built. An empty vector gives a list with a
    // count of 0.
    explicit Names(std::vector<std::string> n) : texts(std::move(n)) {
        for (std::string& t : texts) pointers.push_back(t.data());
        list.count = static_cast<int32_t>(pointers.size());
        list.names = pointers.data();
    }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    bexa_name_list list{};
};

// A property list asking for the names given (none: every property).
bexa_property_list* asking(std::initializer_list<const char*> names) {
    // The list is made with calloc and strdup since its owner releases it through
    // bexa_free_property_list or, inside a group, bexa_group_clear. With no names, items stays
    // null and the count 0.
    auto* list = static_cast<bexa_property_list*>(calloc(1, sizeof(bexa_property_list)));
    list->count = static_cast<int32_t>(names.size());
    if (names.size() > 0) list->items = static_cast<BEXA_property*>(calloc(names.size(), sizeof(BEXA_property)));
    int i = 0;
    for (const char* n : names) list->items[i++].name = strdup(n);
    return list;
}

// The text values of the named property, or nothing.
std::vector<std::string> values(const bexa_property_list* list, const std::string& name) {
    // Names compare without regard to case, as LDAP attribute names do. Values are built from
    // their length, so one with zero bytes inside keeps its full size. A null list and a name that
    // is not in the list both give an empty vector.
    std::vector<std::string> out;
    if (list == nullptr) return out;
    for (int32_t i = 0; i < list->count; ++i)
        if (strcasecmp(s(list->items[i].name).c_str(), name.c_str()) == 0)
            for (int32_t k = 0; k < list->items[i].count; ++k)
                out.emplace_back(reinterpret_cast<char*>(list->items[i].values[k].data),
                                 static_cast<size_t>(list->items[i].values[k].length));
    return out;
}

class FrameworkChanges : public adtest::AdDirectory {
protected:
    // New passwords of more than 18 characters break the domain's policy.
    void customize(kvtest::SlapdOptions& o) override {
        // The constraint counts the bytes of the stored form: the password in double quotes as
        // UTF-16, two bytes a character. 18 characters make (18 + 2) * 2 = 40 and pass; the 30 of
        // "a-password-far-too-long-for-it" make 64 and are refused.
        o.modules = {"constraint"};
        // Appended and not assigned, because databaseExtra already holds the access rule that lets
        // the bind identity write.
        o.databaseExtra += "overlay constraint\nconstraint_attribute unicodePwd size 40\n";
    }
    void SetUp() override {
        // A skip or a fatal failure in the base SetUp returns only from that function, so without
        // the check this one would go on with directories that are not running.
        AdDirectory::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(store_.created());
        const std::string pw = store_.writeFile("kvadmin.pw", std::string(adtest::kBindPassword) + "\n");
        ASSERT_EQ(store_.ctl({"user", "add", kAdmin, "--password-file", pw}), 0);
        ASSERT_EQ(store_.ctl({"group", "member", "yt-admin", kAdmin}), 0);
        const std::string bindPw = store_.writeFile("bind.pw", std::string(adtest::kBindPassword) + "\n");
        ::chmod(bindPw.c_str(), 0600);
        // The store reaches the directory itself and names the adapter
        // module the framework loads.
        ASSERT_EQ(store_.ctl({"registry", "--type", "active_directory_ldap", "--ldap-uri", "ldap://127.0.0.2",
                              "--ldap-bind-dn", kBindDn, "--ldap-bind-pwd-file", bindPw, "--ldap-suffix",
                              "dc=corp,dc=test", "--adapter", "yes", "--adapter-library", KV_CERTMAPPER_MODULE,
                              "--adapter-config", path_}),
                  0);
        ::setenv("YTADMIN_POLICY_STORE", store_.store().c_str(), 1);
        // Only the first controller receives these entries, the one that stored() reads and that
        // the store's URI names. The two policies spell one attribute differently,
        // bexaPwdSpaceAllowed and bexaPwdSpacesAllowed, and the policy test expects both to be
        // read.
        ASSERT_TRUE(dc1_->add(
            "dn: " + kStaff + "\nobjectClass: group\ncn: staff\ndescription: the staff\n\n" +
            "dn: cn=bob,ou=people,dc=corp,dc=test\nobjectClass: user\ncn: bob\nsn: bob\nobjectCategory: person\n"
            "userPassword: bob-pw-1\n\n" +
            "dn: cn=groups," + kTail + "\nobjectClass: container\ncn: groups\n\n" + "dn: cn=staff,cn=groups," + kTail +
            "\nobjectClass: BEXA-Group\nobjectClass: kvSimADGroup\nobjectCategory: BEXA-Group\ncn: staff\n"
            "bexaGroupID: staff\nbexaUuidString: 6f1c2d3e-0000-4000-8000-00000000abcd\nbexaRegistryGID: " +
            kStaff + "\n\n" + "dn: cn=policies," + kTail + "\nobjectClass: container\ncn: policies\n\n" +
            "dn: cn=global_policy,cn=policies," + kTail +
            "\nobjectClass: BEXA-Policy\nobjectClass: kvSimADUser\nobjectCategory: BEXA-Policy\n"
            "cn: global_policy\nbexaValid: TRUE\nbexaPwdMinLen: 8\nbexaMaxFailedLogins: 5\n"
            "bexaPwdSpaceAllowed: true\nbexaUuidString: 0f8fad5b-d9cb-469f-a165-70867728950f\n"
            "description: the global one\n\n" +
            "dn: cn=policies,cn=alice," + kKv + "\nobjectClass: container\ncn: policies\n\n" +
            "dn: cn=alice,cn=policies,cn=alice," + kKv +
            "\nobjectClass: BEXA-Policy\nobjectClass: kvSimADUser\nobjectCategory: BEXA-Policy\n"
            "cn: alice\nbexaAcctLife: 90\nbexaPwdSpacesAllowed: false\n\n"))
            << dc1_->error();
        std::ofstream(path_) << "[bexa-registry]\nenabled = yes\nbind-id = " << kAdmin
                             << "\nbind-pwd = " << adtest::kBindPassword << "\n"
                             << adtest::kTwoHosts;
        ::chmod(path_.c_str(), 0600);
        char* error = nullptr;
        // The adapter is opened before the handle is made. The last assertion of this function
        // stops the test if the handle came without an adapter, since such a handle answers 1 to
        // the calls made here.
        ASSERT_EQ(kvreg_adapter_open(store_.store().c_str(), &error), 0u) << s(error);
        free(error);
        ASSERT_EQ(bexa_initialize(&bexa_, nullptr), 0u);
        ASSERT_EQ(bexa_handle_has_adapter(bexa_), 1);
    }
    // The handle goes before the adapter it works through, and both go before the base class
    // removes the configuration directory. bexa_ can be null after an early end of SetUp or a
    // refused restart.
    void TearDown() override {
        if (bexa_ != nullptr) bexa_terminate(bexa_);
        kvreg_adapter_close();
        AdDirectory::TearDown();
        ::unsetenv("YTADMIN_POLICY_STORE");
    }
    // Gives the attribute's first line as "name: value" without its line end, or an empty string
    // where the attribute is missing, so an attribute with several values shows just one. A value
    // written in base64 comes as "name:: value" and is found too.
    std::string stored(const std::string& dn, const std::string& attribute) {
        const std::string out = dc1_->search(dn, "(objectClass=*)", {attribute});
        const size_t at = out.find(attribute + ":");
        return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    }
    // Cuts off the line end so that the result compares directly with stored().
    std::string unicodePwdLine(const std::string& password) {
        const std::string line = kvtest::Slapd::ldifLine("unicodePwd", adldap::ui_unicode_pwd(password));
        return line.substr(0, line.size() - 1);
    }

    kvtest::PolicyStore store_;
    bexa_registry_handle_t* bexa_ = nullptr;
};

// Runs a table of password changes and then a table of modifications against one entry, each row
// starting from what the rows before it left. The trace of that work is kept and searched for
// passwords at the end.
TEST_F(FrameworkChanges, PasswordsAndAccountStateReachTheDirectory) {
    const std::string kvAlice = "cn=alice," + kKv;
    std::vector<std::string> lines;
    kv_trace_set_writer(captureLine, &lines);
    ASSERT_EQ(kv_trace_set_level_by_name("kv.cas.certmap", 9), 0u);

    const struct {
        const char* user;
        const char* old;  // none: an administrator's reset
        const char* next;
        unsigned long status;
        // Null skips the check of the stored value. In the first row there is nothing to compare,
        // because the base entries have no unicodePwd.
        const char* stays;  // the password the directory object then has
    } changes[] = {
        {"alice", "Wrong-Old-Pw", "Never-Set-1", 23, nullptr},
        {"alice", "alice-pw-1", "New-Pw-3", 0, "New-Pw-3"},
        // The directory's bind password is not the value written.
        {"alice", "alice-pw-1", "a-password-far-too-long-for-it", 63, "New-Pw-3"},
        {"alice", nullptr, "a-password-far-too-long-for-it", 63, "New-Pw-3"},
        {"alice", nullptr, "Reset-Pw-4", 0, "Reset-Pw-4"},
        {"nobody", nullptr, "Other-Pw-5", 11, nullptr},
        {"b*b", nullptr, "Other-Pw-5", 30, nullptr},
    };
    for (const auto& c : changes) {
        bexa_user u{};
        u.user_id = strdup(c.user);
        Password next(c.next);
        // An empty optional becomes a null old record, which is what marks the change as an
        // administrator's reset.
        std::optional<Password> old;
        if (c.old != nullptr) old.emplace(c.old);
        EXPECT_EQ(bexa_change_authndata(bexa_, &u, old ? &old->data : nullptr, &next.data), c.status)
            << c.user << " " << c.next;
        if (c.stays != nullptr) {
            EXPECT_EQ(stored(kAlice, "unicodePwd"), unicodePwdLine(c.stays)) << c.next;
        }
        bexa_user_clear(&u);
    }
    EXPECT_NE(stored(kvAlice, "bexaPwdLastChanged"), "") << "the time of the change is recorded";
    bexa_user noPassword{};
    noPassword.user_id = strdup("alice");
    EXPECT_EQ(bexa_change_authndata(bexa_, &noPassword, nullptr, nullptr), OLQ_S_BAD_ARGUMENT);
    bexa_user_clear(&noPassword);

    const struct {
        const char* user;
        int failedLogins;
        const char* description;  // a field that cannot change
        const char* reset;
        unsigned long status;
        // What alice's entry holds after the row, whichever user the row names. The count stays at
        // 4 after the refused second row, where a write would have made it 7, and the "b*b" row
        // leaves the 0 of the row before.
        const char* failedStored;
    } modifications[] = {
        {"alice", 4, nullptr, nullptr, 0, "bexaFailedLogins: 4"},
        {"alice", 7, "changed", nullptr, 30, "bexaFailedLogins: 4"},  // nothing written
        {"alice", 0, nullptr, "Modify-Pw-6", 0, "bexaFailedLogins: 0"},
        {"b*b", 1, nullptr, nullptr, 30, "bexaFailedLogins: 0"},
    };
    for (const auto& c : modifications) {
        bexa_user u{};
        // Zeroing alone would leave failed_logins at 0, which is a real count. Clearing the record
        // brings its fields to their unset state, and an unset account state is not written to the
        // directory.
        bexa_user_clear(&u);
        u.user_id = strdup(c.user);
        u.failed_logins = c.failedLogins;
        if (c.description != nullptr) u.description = strdup(c.description);
        if (c.reset != nullptr) {
            // The record is allocated because bexa_user_clear releases it together with the user.
            u.authn_data = static_cast<bexa_authndata*>(calloc(1, sizeof(bexa_authndata)));
            u.authn_data->data = strdup(c.reset);
            u.authn_data->length = static_cast<int32_t>(strlen(c.reset));
        }
        EXPECT_EQ(bexa_modify_user(bexa_, &u), c.status) << c.user << " " << c.failedLogins;
        EXPECT_EQ(stored(kvAlice, "bexaFailedLogins"), c.failedStored) << c.failedLogins;
        bexa_user_clear(&u);
    }
    EXPECT_EQ(stored(kAlice, "unicodePwd"), unicodePwdLine("Modify-Pw-6")) << "a modification may reset the password";

    kv_trace_set_level_by_name("kv.cas.certmap", 0);
    kv_trace_set_writer(nullptr, nullptr);
    // Without this check an empty trace would pass the search for secrets below unnoticed.
    EXPECT_GT(lines.size(), 5u) << "the adapter in the loaded module traced its work";
    for (const std::string& line : lines)
        for (const char* secret : {adtest::kBindPassword, "alice-pw-1", "Wrong-Old-Pw", "New-Pw-3", "Reset-Pw-4",
                                   "a-password-far-too-long-for-it", "Modify-Pw-6", "Never-Set-1"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(FrameworkChanges, UsersAndMembersAreCreatedThroughTheFramework) {
    // The order of the rows matters: the second bob row is told that the user exists because the
    // first one created him. ENOENT in the last row comes from the directory holding no cn=carl
    // object, while the two rows before it stop at a missing argument with 6.
    const struct {
        const char* id;
        const char* dn;
        const char* password;
        unsigned long status;
    } creations[] = {
        {"bob", "cn=bob,ou=people,dc=corp,dc=test", "Bob-Pw-2", 0},
        {"bob", "cn=bob,ou=people,dc=corp,dc=test", "Bob-Pw-2", YTADMIN_REASON_EXISTS},
        {"b*b", "cn=bob,ou=people,dc=corp,dc=test", "Bob-Pw-2", 30},
        {"carl", nullptr, "Carl-Pw-1", 6},                            // no directory object named
        {"carl", "cn=carl,ou=people,dc=corp,dc=test", nullptr, 6},    // no password
        {"carl", "cn=carl,ou=people,dc=corp,dc=test", "Carl-Pw-1", ENOENT},
    };
    for (const auto& c : creations) {
        bexa_user u{};
        bexa_user_clear(&u);
        u.user_id = strdup(c.id);
        if (c.dn != nullptr) u.registry_uid = strdup(c.dn);
        if (c.password != nullptr) {
            u.authn_data = static_cast<bexa_authndata*>(calloc(1, sizeof(bexa_authndata)));
            u.authn_data->data = strdup(c.password);
            u.authn_data->length = static_cast<int32_t>(strlen(c.password));
        }
        EXPECT_EQ(bexa_create_user(bexa_, &u), c.status) << c.id;
        bexa_user_clear(&u);
    }
    EXPECT_EQ(dc1_->search(kKv, "(cn=carl)"), "") << "nothing is left of a refused creation";
    EXPECT_EQ(stored(kBob, "unicodePwd"), unicodePwdLine("Bob-Pw-2")) << "the password reached the directory object";
    bexa_user bob{};
    bob.user_id = strdup("bob");
    ASSERT_EQ(bexa_get_user(bexa_, &bob), 0u) << "the framework finds the user it created";
    EXPECT_EQ(s(bob.registry_uid), kBob);
    EXPECT_EQ(bob.authn_data_valid, 1);
    bexa_user_clear(&bob);

    // Only the first name of each list counts: "other" is no group of the fixture, yet the first
    // row succeeds. The second row then finds bob already a member. An empty list answers 6,
    // whichever of the two it is.
    const struct {
        std::vector<std::string> groups, users;
        unsigned long status;
    } members[] = {
        {{"staff", "other"}, {"bob", "alice"}, 0},  // the first user joins the first group
        {{"staff"}, {"bob"}, YTADMIN_REASON_EXISTS},
        {{"staff"}, {"b*b"}, 30},
        {{"st*ff"}, {"bob"}, 31},
        {{"nogroup"}, {"bob"}, ENOENT},
        {{"staff"}, {}, 6},
        {{}, {"bob"}, 6},
    };
    for (const auto& c : members) {
        Names groups(c.groups), users(c.users);
        EXPECT_EQ(bexa_add_group_member(bexa_, &groups.list, &users.list), c.status)
            << (c.groups.empty() ? "" : c.groups[0]) << " " << (c.users.empty() ? "" : c.users[0]);
    }
    // The membership is read from the directory itself and not through the framework, so the check
    // does not rest on the code under test.
    const std::string group = dc1_->search(kStaff, "(objectClass=*)", {"member"});
    EXPECT_NE(group.find("member: " + kBob), std::string::npos) << group;
    EXPECT_EQ(group.find(kAlice), std::string::npos) << "only the first user was added";
}

TEST_F(FrameworkChanges, PoliciesPropertiesAndDomainHandles) {
    const struct {
        const char* name;
        unsigned long status;
        // -1 stands for a number the policy does not hold and 2 for a flag it does not hold.
        // global_policy has bexaPwdMinLen 8 but no bexaAcctLife, giving 8 and -1; alice's policy
        // has bexaAcctLife 90 and no bexaValid, giving 90 and 2. The two refused names leave the
        // record unset.
        int minLen, acctLife, spaces, valid;
    } policies[] = {
        {"global_policy", 0, 8, -1, 1, 1},
        {"alice", 0, -1, 90, 0, 2},
        {"nobody", 32, -1, -1, 2, 2},
        {"a,b", 32, -1, -1, 2, 2},
    };
    for (const auto& c : policies) {
        bexa_policy p{};
        // Puts in the unset values that the table expects where the directory has no attribute.
        // Clearing leaves the name alone, which is why the name is freed separately at the end of
        // the loop.
        bexa_policy_clear(&p);
        p.name = strdup(c.name);
        EXPECT_EQ(bexa_get_policy(bexa_, &p), c.status) << c.name;
        EXPECT_EQ(p.pwd_min_len, c.minLen) << c.name;
        EXPECT_EQ(p.acct_life, c.acctLife) << c.name;
        EXPECT_EQ(p.pwd_spaces_allowed, c.spaces) << c.name;
        EXPECT_EQ(p.valid, c.valid) << c.name;
        if (c.status == 0 && std::string(c.name) == "global_policy") {
            EXPECT_EQ(p.max_failed_logins, 5);
            EXPECT_EQ(s(p.description), "the global one");
            EXPECT_EQ(s(p.uuid_string), "0f8fad5b-d9cb-469f-a165-70867728950f");
            // The last byte of the binary form comes from the last two hex digits of the text,
            // "0f".
            EXPECT_EQ(p.uuid[15], 0x0f);
            EXPECT_EQ(p.acct_expires, 0);
        }
        EXPECT_EQ(s(p.name), c.name) << "the name stays";
        bexa_policy_clear(&p);
        free(p.name);
    }

    // Registry properties of any object: those named, or all of them.
    const struct {
        const char* dn;
        std::initializer_list<const char*> names;
        unsigned long status;
        const char* property;
        std::vector<std::string> expected;
    } properties[] = {
        {"cn=alice,ou=people,dc=corp,dc=test", {"sAMAccountName"}, 0, "sAMAccountName", {"alice"}},
        {"cn=alice,ou=people,dc=corp,dc=test", {}, 0, "givenName", {"Alice"}},
        {"cn=staff,ou=groups,dc=corp,dc=test", {"description", "cn"}, 0, "description", {"the staff"}},
        {"cn=alice,ou=people", {"cn"}, 6, "cn", {}},  // no domain in the DN
    };
    for (const auto& c : properties) {
        bexa_property_list* list = asking(c.names);
        EXPECT_EQ(bexa_get_registry_properties(bexa_, c.dn, list), c.status) << c.dn;
        if (c.status == 0) {
            EXPECT_EQ(values(list, c.property), c.expected) << c.dn << " " << c.property;
        }
        // The list went in with a count of 0 and null items, so whatever it holds now was put
        // there by the call.
        if (c.status == 0 && c.names.size() == 0) {
            EXPECT_GT(list->count, 3) << "every attribute of the object";
        }
        bexa_free_property_list(list);
    }

    // Groups fill the properties their caller asks for, of the directory
    // group, by name and by UUID.
    for (int byUuid = 0; byUuid < 2; ++byUuid) {
        // Pass 0 looks the group up by name and pass 1 by UUID. The description stands only at the
        // directory group and not at the suite's entry, so finding it shows that the properties
        // are read from the object that registry_gid names.
        bexa_group staff{};
        if (byUuid != 0)
            staff.uuid_string = strdup("6f1c2d3e-0000-4000-8000-00000000abcd");
        else
            staff.group_id = strdup("staff");
        staff.properties = asking({"description"});
        ASSERT_EQ(byUuid != 0 ? bexa_get_group_by_uuid(bexa_, &staff) : bexa_get_group(bexa_, &staff), 0u) << byUuid;
        EXPECT_EQ(s(staff.registry_gid), kStaff);
        EXPECT_EQ(values(staff.properties, "description"), std::vector<std::string>{"the staff"}) << byUuid;
        bexa_group_clear(&staff);
    }
    bexa_group plain{};
    plain.group_id = strdup("staff");
    ASSERT_EQ(bexa_get_group(bexa_, &plain), 0u);
    EXPECT_EQ(plain.properties, nullptr) << "none asked for, none filled";
    bexa_group_clear(&plain);

    // A handle for another registry domain of the same adapter: its own
    // suite entries (none for alice there).
    const std::string second = "cn=second,cn=Bexolin KV Domains,dc=corp,dc=test";
    // The bind identity lives inside each registry domain's own tree, so the second domain needs
    // its own kvadmin before a handle for it can bind. Both controllers get the entries because
    // the adapter is configured with both.
    const std::string secondEntries = "dn: " + second + "\nobjectClass: container\ncn: second\n\n" +
                                      "dn: cn=system," + second + "\nobjectClass: container\ncn: system\n\n" +
                                      "dn: cn=users,cn=system," + second + "\nobjectClass: container\ncn: users\n\n" +
                                      "dn: cn=kvadmin,cn=users,cn=system," + second +
                                      "\nobjectClass: user\ncn: kvadmin\nsn: admin\nuserPassword: " +
                                      adtest::kBindPassword + "\n\n";
    ASSERT_TRUE(dc1_->add(secondEntries)) << dc1_->error();
    ASSERT_TRUE(dc2_->add(secondEntries)) << dc2_->error();
    bexa_registry_handle_t* other = nullptr;
    ASSERT_EQ(bexa_create_domain_handle(bexa_, "second", &other), 0u);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(bexa_handle_has_adapter(other), 1);
    char* name = nullptr;
    ASSERT_EQ(bexa_get_domain_name(other, &name), 0u);
    EXPECT_EQ(s(name), "second");
    free(name);
    EXPECT_EQ(bexa_is_registry_server_up(other, nullptr), 1);
    bexa_user alice{};
    alice.user_id = strdup("alice");
    EXPECT_EQ(bexa_get_user(other, &alice), 30u) << "the other domain has no suite entry of alice";
    EXPECT_EQ(bexa_get_user(bexa_, &alice), 0u);
    bexa_user_clear(&alice);
    EXPECT_EQ(bexa_delete_domain_handle(&other), 0u);
    EXPECT_EQ(other, nullptr);
    ASSERT_EQ(bexa_get_domain_name(bexa_, &name), 0u) << "the first handle stays";
    EXPECT_EQ(s(name), "default");
    free(name);

    // These are the same answers that the adapter's own entry points give when they are called
    // without the framework.
    EXPECT_STREQ(bexa_adapter_registry_type(bexa_), "active_directory_ldap");
    EXPECT_EQ(bexa_adapter_router(bexa_), 2);
    EXPECT_EQ(bexa_adapter_version(bexa_), 2);
    EXPECT_EQ(bexa_adapter_authn_type(bexa_), 1);
    EXPECT_EQ(bexa_adapter_extensions(bexa_), nullptr);
    EXPECT_EQ(bexa_adapter_policylist_count(bexa_), 0);
}

// Password changes over LDAP through the framework: the domain lets the
// suite's identity write unicodePwd only over a protected connection, so a
// change that is made came over TLS.
class FrameworkTlsChanges : public FrameworkChanges {
protected:
    // slapd applies the first access rule that matches, so the rule for unicodePwd goes in front
    // of the general one that lets the bind identity write everything. ssf=1 asks for a connection
    // with some protection, and plain LDAP over TCP has a strength of 0. The parent runs first
    // because its text is what the rule is put in front of.
    void customize(kvtest::SlapdOptions& o) override {
        FrameworkChanges::customize(o);
        o.databaseExtra = "access to attrs=unicodePwd by dn.exact=\"" + kBindDn + "\" ssf=1 write by * read\n" +
                          o.databaseExtra;
    }
    // The framework started again over the adapter file with these
    // options: its status.
    unsigned long restart(const std::string& options) {
        // The pointer is set to null at once, so that after a refused initialization TearDown does
        // not end the old handle again. The adapter stays open meanwhile; only its configuration
        // file is rewritten.
        bexa_terminate(bexa_);
        bexa_ = nullptr;
        std::ofstream(path_) << "[bexa-registry]\nenabled = yes\nbind-id = " << kAdmin
                             << "\nbind-pwd = " << adtest::kBindPassword << "\n"
                             << adtest::kTwoHosts << "change-pwd-using-ldap-api = yes\n"
                             << options;
        ::chmod(path_.c_str(), 0600);
        return bexa_initialize(&bexa_, nullptr);
    }
    // A null old value makes the call a reset. The Password objects live until the call has
    // returned, because the records passed point into them.
    unsigned long change(const char* old, const char* next) {
        bexa_user u{};
        u.user_id = strdup("alice");
        Password n(next);
        std::optional<Password> o;
        if (old != nullptr) o.emplace(old);
        const unsigned long st = bexa_change_authndata(bexa_, &u, o ? &o->data : nullptr, &n.data);
        bexa_user_clear(&u);
        return st;
    }
};

TEST_F(FrameworkTlsChanges, PasswordsChangeOverLdapAndTls) {
    const std::string kvAlice = "cn=alice," + kKv;
    // The base entries have no unicodePwd. Over LDAP the old password has to match this attribute,
    // whereas the test above proves it with the bind password, so a known value is set first.
    ASSERT_TRUE(dc1_->modify("dn: " + kAlice + "\nchangetype: modify\nreplace: unicodePwd\n" +
                             kvtest::Slapd::ldifLine("unicodePwd", adldap::ui_unicode_pwd("Old-Pw-1"))))
        << dc1_->error();
    std::vector<std::string> lines;
    kv_trace_set_writer(captureLine, &lines);
    ASSERT_EQ(kv_trace_set_level_by_name("kv.cas.certmap", 9), 0u);

    // The domain refuses the write over a plain connection (here the
    // administration interface's), and the adapter will not change
    // passwords over LDAP without TLS.
    EXPECT_EQ(change(nullptr, "Plain-Pw-2"), static_cast<unsigned long>(EACCES));
    EXPECT_EQ(stored(kAlice, "unicodePwd"), unicodePwdLine("Old-Pw-1"));
    EXPECT_EQ(stored(kvAlice, "bexaFailedLogins"), "bexaFailedLogins: 2") << "nothing written after a refusal";
    // Without usessl the start itself is refused with 71, so the conflict between the options
    // shows before any password change is tried.
    EXPECT_EQ(restart(""), 71u);

    ASSERT_EQ(restart("usessl = yes\nssl-keyfile = " + dc1_->caFile() + "\nssl-keyfile-pwd = unused\n"), 0u);
    ASSERT_EQ(bexa_handle_has_adapter(bexa_), 1);
    ASSERT_EQ(change("Old-Pw-1", "New-Pw-3"), 0u);
    EXPECT_EQ(stored(kAlice, "unicodePwd"), unicodePwdLine("New-Pw-3"));
    EXPECT_EQ(stored(kvAlice, "bexaFailedLogins"), "bexaFailedLogins: 0") << "the user's change clears the count";
    EXPECT_EQ(stored(kvAlice, "bexaAuthnDataValid"), "bexaAuthnDataValid: TRUE");
    EXPECT_NE(stored(kvAlice, "bexaPwdLastChanged"), "");
    const struct {
        const char* old;  // none: an administrator's reset
        const char* next;
        // The same breach of the length limit answers 63 when the user changes the password and 70
        // when an administrator resets it; with change-pwd-using-ldap-api left at its default both
        // gave 63. A row's old value is what the rows before it left: "Reset-Pw-5" works in the
        // last row because the fourth set it.
        unsigned long status;
        const char* stays;
    } cases[] = {
        {"Old-Pw-1", "Other-Pw-4", 16, "New-Pw-3"},  // the old value is no longer the current one
        {"New-Pw-3", "a-password-far-too-long-for-it", 63, "New-Pw-3"},
        {nullptr, "a-password-far-too-long-for-it", 70, "New-Pw-3"},
        {nullptr, "Reset-Pw-5", 0, "Reset-Pw-5"},
        {"Reset-Pw-5", "Again-Pw-6", 0, "Again-Pw-6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(change(c.old, c.next), c.status) << c.next;
        EXPECT_EQ(stored(kAlice, "unicodePwd"), unicodePwdLine(c.stays)) << c.next;
    }

    kv_trace_set_level_by_name("kv.cas.certmap", 0);
    kv_trace_set_writer(nullptr, nullptr);
    EXPECT_GT(lines.size(), 5u);
    for (const std::string& line : lines)
        for (const char* secret : {adtest::kBindPassword, "Old-Pw-1", "Plain-Pw-2", "New-Pw-3", "Other-Pw-4",
                                   "a-password-far-too-long-for-it", "Reset-Pw-5", "Again-Pw-6"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// Every call the framework forwards, with its records: the adapter's
// answer through a loaded module (unsupported entries say 1 and leave the
// directory alone), the store's without one, 120 without a record.
struct AnyCall {
    const char* name;
    // A lambda converts to a plain function pointer only when it captures nothing, so the records
    // that the calls use have to be globals.
    unsigned long (*call)(bexa_registry_handle_t*);
    unsigned long adapter;  // the directory adapter's answer
};

bexa_user g_user;
bexa_group g_group;
bexa_policy g_policy;
bexa_list g_list;
bexa_name_list g_names;
bexa_property_list g_properties;
bexa_authndata g_password;

// The answers other than 1 come from calls that the adapter does carry out: 0 for a modification
// with nothing set, 23 for a wrong old password, 6 for a missing argument. A row that expects 1
// also has to leave a trace line with its name, unless it is a domain call.
const AnyCall kCalls[] = {
    {"modify_user", [](bexa_registry_handle_t* h) { return bexa_modify_user(h, &g_user); }, 0},
    {"change_authndata", [](bexa_registry_handle_t* h) { return bexa_change_authndata(h, &g_user, &g_password, &g_password); }, 23},
    {"create_user", [](bexa_registry_handle_t* h) { return bexa_create_user(h, &g_user); }, 6},
    {"add_group_member", [](bexa_registry_handle_t* h) { return bexa_add_group_member(h, &g_names, &g_names); }, 6},
    {"get_policy", [](bexa_registry_handle_t* h) { return bexa_get_policy(h, &g_policy); }, 6},
    {"get_registry_properties",
     [](bexa_registry_handle_t* h) { return bexa_get_registry_properties(h, "cn=x", &g_properties); }, 6},
    {"create_domain", [](bexa_registry_handle_t* h) { return bexa_create_domain(h, "east.test"); }, 1},
    {"delete_domain", [](bexa_registry_handle_t* h) { return bexa_delete_domain(h, "east.test"); }, 1},
    {"delete_user", [](bexa_registry_handle_t* h) { return bexa_delete_user(h, &g_user); }, 1},
    {"enable_user", [](bexa_registry_handle_t* h) { return bexa_enable_user(h, &g_user); }, 1},
    {"disable_user", [](bexa_registry_handle_t* h) { return bexa_disable_user(h, &g_user); }, 1},
    {"create_group", [](bexa_registry_handle_t* h) { return bexa_create_group(h, &g_group); }, 1},
    {"delete_group", [](bexa_registry_handle_t* h) { return bexa_delete_group(h, &g_group); }, 1},
    {"enable_group", [](bexa_registry_handle_t* h) { return bexa_enable_group(h, &g_group); }, 1},
    {"disable_group", [](bexa_registry_handle_t* h) { return bexa_disable_group(h, &g_group); }, 1},
    {"modify_group", [](bexa_registry_handle_t* h) { return bexa_modify_group(h, &g_group); }, 1},
    {"remove_group_member", [](bexa_registry_handle_t* h) { return bexa_remove_group_member(h, &g_names, &g_names); }, 1},
    {"create_policy", [](bexa_registry_handle_t* h) { return bexa_create_policy(h, &g_policy); }, 1},
    {"modify_policy", [](bexa_registry_handle_t* h) { return bexa_modify_policy(h, &g_policy); }, 1},
    {"delete_policy", [](bexa_registry_handle_t* h) { return bexa_delete_policy(h, &g_policy); }, 1},
    {"first_policy", [](bexa_registry_handle_t* h) { return bexa_first_policy(h, &g_list, &g_policy); }, 1},
    {"next_policy", [](bexa_registry_handle_t* h) { return bexa_next_policy(h, &g_list, &g_policy); }, 1},
    {"previous_policy", [](bexa_registry_handle_t* h) { return bexa_previous_policy(h, &g_list, &g_policy); }, 1},
    {"get_policylist", [](bexa_registry_handle_t* h) { return bexa_get_policylist(h, &g_list); }, 1},
    {"get_userlist", [](bexa_registry_handle_t* h) { return bexa_get_userlist(h, "*", &g_list); }, 1},
    {"userlist_add_user", [](bexa_registry_handle_t* h) { return bexa_userlist_add_user(h, &g_list, &g_user); }, 1},
    {"get_grouplist", [](bexa_registry_handle_t* h) { return bexa_get_grouplist(h, "*", &g_list); }, 1},
    {"first_group", [](bexa_registry_handle_t* h) { return bexa_first_group(h, &g_list, &g_group, 1); }, 1},
    {"previous_group", [](bexa_registry_handle_t* h) { return bexa_previous_group(h, &g_list, &g_group, 1); }, 1},
    {"grouplist_add_group", [](bexa_registry_handle_t* h) { return bexa_grouplist_add_group(h, &g_list, &g_group); }, 1},
};

// The table is run twice, first through the adapter and then with the store set to use none. In
// the first pass the trace also has to show that the unsupported calls reached the adapter, since
// their status of 1 is the same that a handle without an adapter gives.
TEST_F(FrameworkChanges, EveryCallReachesTheAdapterOrTheStoreAnswers) {
    // Records the directory adapter refuses or ignores: an unknown user
    // with a wrong password, empty name lists, a policy without a name,
    // a DN without a domain.
    char pw[] = "Wrong-Pw-1";
    // data points to the local array, so g_password can be used only while this test runs.
    g_password = {0, static_cast<int32_t>(strlen(pw)), pw};
    g_user = bexa_user{};
    // The clearing makes modify_user a call with nothing to write; its expected 0 and the
    // unchanged count below rest on that.
    bexa_user_clear(&g_user);
    g_user.user_id = strdup("alice");
    g_group = bexa_group{};
    g_policy = bexa_policy{};
    g_list = bexa_list{};
    g_names = bexa_name_list{};
    g_properties = bexa_property_list{};
    const std::string failedBefore = stored("cn=alice," + kKv, "bexaFailedLogins");
    std::vector<std::string> lines;
    kv_trace_set_writer(captureLine, &lines);
    ASSERT_EQ(kv_trace_set_level_by_name("kv.cas.certmap", 9), 0u);
    for (const AnyCall& c : kCalls) {
        // Emptied for each row, so that a trace line found below was written by this very call.
        lines.clear();
        EXPECT_EQ(c.call(bexa_), c.adapter) << c.name;
        // The adapter's own word that it was asked (the domain calls say
        // nothing).
        const std::string name = c.name;
        // The row "delete_user", for example, must leave the line "rspi_delete_user is not
        // implemented!". The test for "_domain" leaves out create_domain and delete_domain.
        if (c.adapter == 1 && name.find("_domain") == std::string::npos) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), "rspi_" + name + " is not implemented!"), lines.end())
                << name;
        }
    }
    kv_trace_set_level_by_name("kv.cas.certmap", 0);
    kv_trace_set_writer(nullptr, nullptr);
    EXPECT_EQ(stored("cn=alice," + kKv, "bexaFailedLogins"), failedBefore) << "an unset state writes nothing";
    EXPECT_EQ(stored(kAlice, "unicodePwd"), "") << "no password was set";
    // From here on the record has no user_id, and still each row gives 1 in the second pass, also
    // those that gave 0, 23 or 6 through the adapter.
    bexa_user_clear(&g_user);

    // A store without an adapter answers 1 to each; no record gives 120.
    bexa_terminate(bexa_);
    bexa_ = nullptr;
    // The changed setting takes effect with a new open and a new handle, hence the full close
    // before the store is changed.
    kvreg_adapter_close();
    ASSERT_EQ(store_.ctl({"registry", "--adapter", "no"}), 0);
    char* error = nullptr;
    ASSERT_EQ(kvreg_adapter_open(store_.store().c_str(), &error), 0u) << s(error);
    free(error);
    ASSERT_EQ(bexa_initialize(&bexa_, nullptr), 0u);
    ASSERT_EQ(bexa_handle_has_adapter(bexa_), 0);
    for (const AnyCall& c : kCalls) EXPECT_EQ(c.call(bexa_), 1u) << c.name;
    EXPECT_EQ(bexa_adapter_registry_type(bexa_), nullptr);
    EXPECT_EQ(bexa_adapter_router(bexa_), 0);
    EXPECT_EQ(bexa_adapter_policylist_count(bexa_), 0);
    bexa_registry_handle_t* other = nullptr;
    EXPECT_EQ(bexa_create_domain_handle(bexa_, "second", &other), 1u);
    EXPECT_EQ(other, nullptr);
    // The argument check comes before the question of an adapter: this handle answers 1 to the
    // rows above, but a null record, handle, list or DN gives OLQ_S_BAD_ARGUMENT.
    EXPECT_EQ(bexa_modify_user(bexa_, nullptr), OLQ_S_BAD_ARGUMENT);
    EXPECT_EQ(bexa_get_policy(nullptr, &g_policy), OLQ_S_BAD_ARGUMENT);
    EXPECT_EQ(bexa_first_policy(bexa_, nullptr, &g_policy), OLQ_S_BAD_ARGUMENT);
    EXPECT_EQ(bexa_get_registry_properties(bexa_, nullptr, &g_properties), OLQ_S_BAD_ARGUMENT);
}

}  // namespace
