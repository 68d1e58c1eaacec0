// dvwcredpolsvc loaded by the authorization runtime over a real policy
// store: the initialisation's refusals, and the attributes a user's registry
// policies become.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "azn.h"
#include "kvtest/msg_capture.h"
#include "kvtest/policy_store.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

std::string service(const std::string& arguments = "") {
    return "\n[aznapi-entitlement-services]\nZEL_REG_ENT_SVC = builtin\ndvwcredpolsvc = " KV_MODULE_PATH +
           (arguments.empty() ? "" : " & " + arguments) + "\n";
}

// The values of an attribute in a list.
std::vector<std::string> values(azn_attrlist_h_t list, const char* name) {
    std::vector<std::string> out;
    unsigned int count = 0;
    if (list == 0 || azn_attrlist_name_get_num(list, name, &count) != 0) return out;
    for (unsigned int i = 0; i < count; ++i) {
        azn_string_t v = nullptr;
        if (azn_attrlist_get_entry_string_value(list, name, i, &v) == 0 && v != nullptr) {
            out.emplace_back(v);
            azn_release_string(&v);
        }
    }
    return out;
}

TEST(CredPolSvc, InitialisationRefusesWhatItCannotWorkWith) {
    struct Case {
        const char* name;
        std::string config;
        unsigned long logged;  // besides QNFWA2550E; 0: none expected
    };
    const std::string library = std::string("dvwcredpolsvc = ") + KV_MODULE_PATH + "\n";
    const std::vector<Case> cases = {
        {"no policy stanza", "\n[aznapi-entitlement-services]\nZEL_REG_ENT_SVC = builtin\n" + library, 0},
        {"an empty policy stanza and no arguments",
         "\n[credential-policy-attributes]\n[aznapi-entitlement-services]\nZEL_REG_ENT_SVC = builtin\n" + library,
         QNFYT0155E},
        {"no registry service", "\n[credential-policy-attributes]\ndept = department\n[aznapi-entitlement-services]\n" +
                                    library,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::PolicyStore store;
        ASSERT_TRUE(store.created());
        kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
        capture.clear();
        const azn_status_t st = store.start({}, c.config);
        // The runtime reports the plug-in's refusal as its own.
        EXPECT_EQ(azn_error_major(st), static_cast<unsigned>(AZN_S_SVC_INITIALIZATION_FAILURE)) << std::hex << st;
        const auto codes = capture.codes();
        EXPECT_NE(std::find(codes.begin(), codes.end(), QNFWA2550E), codes.end());
        if (c.logged != 0) {
            EXPECT_NE(std::find(codes.begin(), codes.end(), c.logged), codes.end());
        }
    }
}

TEST(CredPolSvc, RegistryPoliciesBecomeTheMappedAttributes) {
    kvtest::PolicyStore store;
    ASSERT_TRUE(store.created());
    for (const char* user : {"dora", "noel"}) {
        const std::string pw = store.writeFile(std::string(user) + ".pw", kvtest::PolicyStore::password(user) + "\n");
        ASSERT_EQ(store.ctl({"user", "add", user, "--password-file", pw, "--dn", std::string("cn=") + user + ",o=example"}),
                  0);
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"user", "policy", "dora", "dept", "sales"},
             {"user", "policy", "dora", "site", "north:annex"},
             {"user", "policy", "dora", "unmapped", "x"},
         }) {
        ASSERT_EQ(store.ctl(args), 0) << args[2] << " " << args[3];
    }
    // dept twice in the stanza and once more as an argument: each name once.
    const std::string config = "\n[credential-policy-attributes]\ndept = department\ndept = org\nsite = site\n" +
                               service("dept=department site=campus no-mapping");
    ASSERT_EQ(store.start({}, config), 0u);

    struct Case {
        const char* attribute;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"department", {"sales"}},
        {"org", {"sales"}},
        // A second colon stays in the value.
        {"site", {"north:annex"}},
        {"campus", {"north:annex"}},
        {"unmapped", {}},
        {"x", {}},
    };
    azn_attrlist_h_t got = 0;
    ASSERT_EQ(azn_entitlement_get_entitlements(store.userCreds("dora"), "dvwcredpolsvc", 0, &got), 0u);
    for (const Case& c : cases) EXPECT_EQ(values(got, c.attribute), c.expected) << c.attribute;
    azn_attrlist_delete(&got);

    // A user without policies gets nothing; a list given is kept.
    azn_attrlist_h_t mine = 0;
    azn_attrlist_create(&mine);
    azn_attrlist_add_entry(mine, "kept", "yes");
    ASSERT_EQ(azn_entitlement_get_entitlements(store.userCreds("noel"), "dvwcredpolsvc", 0, &mine), 0u);
    EXPECT_EQ(values(mine, "kept"), std::vector<std::string>{"yes"});
    EXPECT_TRUE(values(mine, "department").empty());
    azn_attrlist_delete(&mine);

    // A credential without a registry ID: nothing, and no failure.
    azn_attrlist_h_t none = 0;
    EXPECT_EQ(azn_entitlement_get_entitlements(store.unauthCreds(), "dvwcredpolsvc", 0, &none), 0u);
    EXPECT_TRUE(values(none, "department").empty());
    if (none != 0) azn_attrlist_delete(&none);
}

}  // namespace
