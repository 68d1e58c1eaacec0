// Service plug-ins loaded by name from the configuration: a test
// authorization service, a test administration service, and the failures of
// loading one.
#include <gtest/gtest.h>

#include "azn_test_support.h"
#include "kv/kv_registry.h"
#include "policy_store.h"

namespace {

using azntest::stringValues;
using azntest::TempDir;

class AznPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        // The object itself is dropped when SetUp returns; the runtime sees what save() wrote into
        // dir_.
        kvazn::PolicyStore store;
        std::string error;
        kvreg::User alice;
        alice.name = "alice";
        // The name dept appears twice with site between its values: the entitlement test expects
        // both values, in this order, and nothing of site.
        alice.policies = {{"dept", "sales"}, {"site", "north"}, {"dept", "web"}};
        ASSERT_TRUE(store.registry.addUser(alice, error));
        // Every registered user gets r and x from this ACL, so a refusal of x in the tests has to
        // come from a service and not from the store.
        kvazn::Acl acl{"open", "", {{kvazn::AclEntry::kAnyOther, "", "Trx"}}, {}};
        store.acls.push_back(acl);
        kvazn::Pop pop;
        pop.name = "guarded";
        // This has to equal the key under [aznapi-authzn-services] in the first test; the name is
        // what ties the POP to the loaded library.
        pop.authznServices = {"azntest"};
        store.pops.push_back(pop);
        // Attached at the root, the ACL also governs objects that have no attachment of their own,
        // such as /Vortane/other.
        store.aclAttach = {{"/", "open"}};
        // The tests ask about /Vortane/guarded/page, one level below, so they also rely on the POP
        // being inherited.
        store.popAttach = {{"/Vortane/guarded", "guarded"}};
        // A fatal failure here makes gtest skip the test body, so no test runs on a half-written
        // store.
        ASSERT_TRUE(store.save(dir_.path(), error)) << error;
    }
    // The status is ignored on purpose of the flow: some tests have shut the runtime down already,
    // and a further call then just reports it as uninitialised.
    void TearDown() override { azn_shutdown(); }

    // The text in services follows db-file directly, so lines before its first stanza header still
    // belong to [aznapi-configuration]. "azn-server-name = srv1\n[aznapi-admin-services]\n..."
    // uses this to set a server name and then open the next stanza. Each call writes the same
    // azn.conf, so the path returned earlier leads to the latest text.
    std::string config(const std::string& services) {
        dir_.write("azn.conf", "[aznapi-configuration]\ndb-file = " + dir_.path() + "\n" + services);
        return dir_.file("azn.conf");
    }
    // Builds the full path, for example plugin("azntest_ent_svc") gives pluginDir() +
    // "/libazntest_ent_svc.so". The failure tests look for this same string in the messages.
    std::string plugin(const std::string& name) { return azntest::pluginDir() + "/lib" + name + ".so"; }

    TempDir dir_;
};

TEST_F(AznPlugins, AuthorizationServiceAddsResponseAttributes) {
    std::string detail;
    ASSERT_EQ(azntest::startRuntime(config("[aznapi-authzn-services]\nazntest = " + plugin("azntest_authzn_svc") +
                                           " & -debug\n"),
                                    {}, &detail),
              0u)
        << detail;
    azn_creds_h_t creds = azntest::credentialFor("alice");
    azn_attrlist_h_t perminfo = 0;
    // Neither of the two expected results, so a call that leaves the permission unwritten fails
    // the check.
    int permission = -5;

    // The status is 0 although access is refused: a refusal is a decision, returned in permission,
    // and not an error of the call.
    ASSERT_EQ(azn_decision_access_allowed_ext(creds, "/Vortane/guarded/page", "x", 0, &permission, &perminfo), 0u);
    EXPECT_EQ(permission, AZN_C_NOT_PERMITTED) << "the store permits x, the plug-in refuses";
    EXPECT_EQ(stringValues(perminfo, "HTTP_RESPONSE_CODE"), (std::vector<std::string>{"403"}));
    EXPECT_EQ(stringValues(perminfo, "HTTP_RESPONSE_HEADERS"), (std::vector<std::string>{"X-Reason: plug-in"}));
    EXPECT_EQ(stringValues(perminfo, "HTTP_RESPONSE_BODY"), (std::vector<std::string>{"refused by the plug-in"}));
    // The handle is filled again by the next call, so the list is released before each reuse.
    azn_attrlist_delete(&perminfo);

    ASSERT_EQ(azn_decision_access_allowed_ext(creds, "/Vortane/guarded/page", "r", 0, &permission, &perminfo), 0u);
    EXPECT_EQ(permission, AZN_C_PERMITTED);
    EXPECT_EQ(stringValues(perminfo, "HTTP_REQUEST_HEADERS"), (std::vector<std::string>{"X-Checked-By: azntest"}));
    azn_attrlist_delete(&perminfo);

    // Objects whose policy does not name the service never reach it.
    ASSERT_EQ(azn_decision_access_allowed_ext(creds, "/Vortane/other", "x", 0, &permission, &perminfo), 0u);
    EXPECT_EQ(permission, AZN_C_PERMITTED);
    EXPECT_TRUE(stringValues(perminfo, "HTTP_REQUEST_HEADERS").empty());
    azn_attrlist_delete(&perminfo);
    azn_creds_delete(&creds);
}

TEST_F(AznPlugins, AdministrationServiceListsAndPerformsATask) {
    std::string detail;
    ASSERT_EQ(azntest::startRuntime(config(""), {}, &detail,
                                    {"test-admin-svc = " + plugin("azntest_admin_svc") + " -pobj /Vortane/test"}),
              0u)
        << detail;
    azn_attrlist_h_t in = 0, out = 0;
    azn_attrlist_create(&in);
    azn_attrlist_create(&out);
    // The service was started with -pobj /Vortane/test, and that object is what selects it here.
    ASSERT_EQ(azn_admin_svc_get_tasklist("/Vortane/test", 0, "C", in, out), 0u);
    EXPECT_EQ(stringValues(out, azn_admin_svc_task), (std::vector<std::string>{"greet <name>"}));
    ASSERT_EQ(azn_admin_svc_perform_task("/Vortane/test", 0, "de_DE", "greet world", in, out), 0u);
    // The locale comes back in the answer, which shows that it reaches the plug-in. The out list
    // is reused from the task list call; results are read under another attribute name, so the two
    // do not mix.
    EXPECT_EQ(stringValues(out, azn_admin_svc_results), (std::vector<std::string>{"Hello, world (de_DE)"}));
    // A known object with an unknown task, then a known task on an object no service holds: both
    // give the same major code.
    EXPECT_EQ(azn_error_major(azn_admin_svc_perform_task("/Vortane/test", 0, "C", "shout", in, out)),
              AZN_S_ADMIN_SVC_TASK_NOT_FOUND);
    EXPECT_EQ(azn_error_major(azn_admin_svc_perform_task("/Vortane/none", 0, "C", "greet x", in, out)),
              AZN_S_ADMIN_SVC_TASK_NOT_FOUND);
    azn_attrlist_delete(&in);
    azn_attrlist_delete(&out);
}

TEST_F(AznPlugins, EntitlementServiceAsksTheRegistryThroughTheRuntime) {
    std::string detail;
    // A builtin service and one from a library stand in the same stanza; the key dept-svc is the
    // name the caller asks for below.
    ASSERT_EQ(azntest::startRuntime(config("[aznapi-entitlement-services]\nZEL_REG_ENT_SVC = builtin\n"
                                           "dept-svc = " + plugin("azntest_ent_svc") + "\n"),
                                    {}, &detail),
              0u)
        << detail;
    azn_creds_h_t creds = azntest::credentialFor("alice");
    azn_attrlist_h_t entitlements = 0;
    ASSERT_EQ(azn_entitlement_get_entitlements(creds, "dept-svc", 0, &entitlements), 0u);
    EXPECT_EQ(stringValues(entitlements, "department"), (std::vector<std::string>{"sales", "web"}));
    azn_attrlist_delete(&entitlements);
    azn_creds_delete(&creds);
}

// A module names the built-in services as entitlement services of the
// initialisation data with a library of its own: they are served by the
// runtime, and the start does not look for the library.
TEST_F(AznPlugins, BuiltInEntitlementServicesNamedAtInitialisationAreNotLoaded) {
    azn_attrlist_h_t init = 0, info = 0;
    azn_attrlist_create(&init);
    // Kept in a variable so that the pointer from c_str() stays valid for the call that adds it.
    const std::string file = config("");
    azn_attrlist_add_entry(init, azn_init_cfg_file, file.c_str());
    // The two entries differ in the spaces around the equals sign, so the successful start covers
    // both spellings.
    azn_attrlist_add_entry(init, azn_init_ent_svc, "ZKN_AZN_REGISTRY_ENT_SVC=azn_ent_registry_svc");
    azn_attrlist_add_entry(init, azn_init_ent_svc, "AZN_ENT_EXT_ATTR = azn_ent_ext_attr");
    ASSERT_EQ(azn_initialize(init, &info), 0u);
    azn_attrlist_delete(&init);
    if (info != 0) azn_attrlist_delete(&info);
    azn_attrlist_h_t query = 0, answer = 0;
    azn_attrlist_create(&query);
    // Alice has no policy called nothing. Status 0 is expected all the same, and without a
    // credential, so the check is that the service answers, not what it finds.
    azn_attrlist_add_entry(query, azn_ent_registry_get_policy, "alice:nothing");
    EXPECT_EQ(azn_entitlement_get_entitlements(0, "ZKN_AZN_REGISTRY_ENT_SVC", query, &answer), 0u);
    azn_attrlist_delete(&answer);
    azn_attrlist_delete(&query);
}

TEST_F(AznPlugins, LoadFailuresNameTheLibraryOrTheSymbol) {
    // One row for each way to fail: a file that does not exist, a library that lacks an entry
    // point, and a key with no library. The first and last share a minor code and are told apart
    // by the message.
    const struct {
        std::string services;
        unsigned minor;
        std::string message;
    } cases[] = {
        {"[aznapi-authzn-services]\nmissing = " + dir_.file("libnothere.so") + "\n", AZN_MINOR_PLUGIN_LOAD,
         "cannot load library " + dir_.file("libnothere.so")},
        {"[aznapi-authzn-services]\npartial = " + plugin("azntest_partial_svc") + "\n", AZN_MINOR_PLUGIN_SYMBOL,
         "library " + plugin("azntest_partial_svc") + " has no entry point azn_svc_decision_access_allowed_ext"},
        {"[aznapi-entitlement-services]\nempty = \n", AZN_MINOR_PLUGIN_LOAD, "names no library"},
    };
    for (const auto& c : cases) {
        std::string detail;
        azn_status_t st = azntest::startRuntime(config(c.services), {}, &detail);
        EXPECT_EQ(azn_error_major(st), AZN_S_SVC_LOAD_FAILURE) << c.services;
        EXPECT_EQ(azn_error_minor(st), c.minor) << c.services;
        EXPECT_NE(detail.find(c.message), std::string::npos) << "expected '" << c.message << "' in " << detail;
        // A failed start leaves the runtime uninitialised and ready for another try.
        EXPECT_EQ(azn_error_major(azn_shutdown()), AZN_S_API_UNINITIALIZED);
    }

    // An administration service that does not load is named, but the
    // runtime starts: only its tasks are missing. The runtime's own trace
    // administration is built in.
    std::string detail;
    // The authorization plug-in is named as an administration service deliberately: the file
    // loads, but has no azn_admin_get_tasklist.
    ASSERT_EQ(azntest::startRuntime(config("[aznapi-admin-services]\nadm = " + plugin("azntest_authzn_svc") + "\n"), {},
                                    &detail, {"azn_admin_svc_trace = kvtraceadmin & -level 9"}),
              0u);
    EXPECT_NE(detail.find("library " + plugin("azntest_authzn_svc") + " has no entry point azn_admin_get_tasklist"),
              std::string::npos)
        << detail;
    azn_attrlist_h_t out = 0;
    azn_attrlist_create(&out);
    EXPECT_EQ(azn_error_major(azn_admin_svc_perform_task(nullptr, 0, "C", "greet x", 0, out)),
              AZN_S_ADMIN_SVC_TASK_NOT_FOUND);
    azn_attrlist_delete(&out);
    azn_shutdown();

    // The plug-in daemon names the trace administration in capitals; it is
    // the same built-in service, not a library to load.
    detail.clear();
    ASSERT_EQ(azntest::startRuntime(config(""), {}, &detail, {"AZN_ADMIN_SVC_TRACE=kvtraceadmin"}), 0u) << detail;
    // A library that fails to load is named in detail, so the absence of the name shows that no
    // load was tried and failed.
    EXPECT_EQ(detail.find("kvtraceadmin"), std::string::npos) << detail;
    azn_shutdown();
}

// Administration services without object: started through either pair of
// entry points, given the server's name, kept when they fail to start, and
// asked for the tasks that the object's own service does not know.
TEST_F(AznPlugins, AdministrationServicesWithoutObject) {
    const std::string own = "test-admin-svc = " + plugin("azntest_admin_svc") + " -pobj /Vortane/test";
    std::string detail;
    ASSERT_EQ(azntest::startRuntime(config("azn-server-name = srv1\n[aznapi-admin-services]\ngeneral = " +
                                           plugin("azntest_general_admin_svc") + "\n"),
                                    {}, &detail, {own}),
              0u)
        << detail;
    azn_attrlist_h_t out = 0;
    azn_attrlist_create(&out);
    // The object's tasks first, then the general service's.
    ASSERT_EQ(azn_admin_svc_get_tasklist("/Vortane/test", 0, "C", 0, out), 0u);
    EXPECT_EQ(stringValues(out, azn_admin_svc_task), (std::vector<std::string>{"greet <name>", "echo <word>", "server"}));
    azn_attrlist_delete(&out);
    // The object's own service knows greet, the general one knows echo and server, and neither
    // knows nothing, which must leave the result list empty.
    struct Case {
        const char* task;
        unsigned major;
        std::vector<std::string> results;
    } cases[] = {
        {"greet you", 0, {"Hello, you (C)"}},
        {"echo hi", 0, {"hi"}},
        {"server", 0, {"srv1"}},
        {"nothing", AZN_S_ADMIN_SVC_TASK_NOT_FOUND, {}},
    };
    for (const Case& c : cases) {
        // A new list for each case, so that results of an earlier task cannot show up in a later
        // comparison.
        azn_attrlist_create(&out);
        EXPECT_EQ(azn_error_major(azn_admin_svc_perform_task("/Vortane/test", 0, "C", c.task, 0, out)), c.major)
            << c.task;
        EXPECT_EQ(stringValues(out, azn_admin_svc_results), c.results) << c.task;
        azn_attrlist_delete(&out);
    }
    azn_shutdown();

    // A server name the caller gives wins over the configuration's.
    azn_attrlist_h_t init = 0, info = 0;
    azn_attrlist_create(&init);
    // The temporary string lives until the end of this full expression, which is long enough for
    // the call to read it.
    azn_attrlist_add_entry(init, azn_init_cfg_file,
                           config("azn-server-name = srv1\n[aznapi-admin-services]\ngeneral = " +
                                  plugin("azntest_general_admin_svc") + "\n")
                               .c_str());
    azn_attrlist_add_entry(init, azn_server_name, "caller");
    ASSERT_EQ(azn_initialize(init, &info), 0u);
    azn_attrlist_create(&out);
    // With no object given, the task goes to the service that was started without one.
    ASSERT_EQ(azn_admin_svc_perform_task(nullptr, 0, "C", "server", 0, out), 0u);
    EXPECT_EQ(stringValues(out, azn_admin_svc_results), (std::vector<std::string>{"caller"}));
    azn_attrlist_delete(&out);
    azn_attrlist_delete(&init);
    azn_attrlist_delete(&info);
    azn_shutdown();

    // One that does not start is named in the result list; the runtime and
    // the other services run.
    ASSERT_EQ(azntest::startRuntime(config("[aznapi-admin-services]\ngeneral = " + plugin("azntest_general_admin_svc") +
                                           " & -fail\n"),
                                    {}, &detail, {own}),
              0u);
    // The message names the service by its configuration key, general, rather than by its library.
    EXPECT_NE(detail.find("administration service 'general' failed to initialise"), std::string::npos) << detail;
    azn_attrlist_create(&out);
    EXPECT_EQ(azn_admin_svc_perform_task("/Vortane/test", 0, "C", "greet me", 0, out), 0u);
    azn_attrlist_delete(&out);
}

}  // namespace
