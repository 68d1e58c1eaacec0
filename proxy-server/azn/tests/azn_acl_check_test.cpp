// The ACL check over a real policy store: permission letters, object names,
// policy flags, quality of protection, step-up, time of day, rule-failure
// reasons and the authorization statistics.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "azn/acl_check.h"
#include "azn/request_authorize.h"
#include "azn_test_request.h"
#include "http/server/tarv_client_ident.h"
#include "kv/kv_stats.h"
#include "kvtest/policy_store.h"
#include "kx_stats.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

// The fixture starts a real policy store for each test, with one user, dave, and hangs each policy
// on its own branch below /Vortane/web1, so a test picks the policy by the path it asks about.
// Tests call check(), which runs acl_check_path as dave, and then read the outputs from the
// members. The tests may change kxcfg and ident_ freely: the first is copied in SetUp and put back
// in TearDown, the second belongs to the test.
class AclCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy comes before the first change, since TearDown restores kxcfg even when an
        // ASSERT below ends SetUp early.
        saved_ = kxcfg;
        // The server name becomes part of each object name: "/flags/x" is looked up as
        // /Vortane/web1/flags/x. It has to agree with the attach points below.
        kxcfg.server_server_name = const_cast<char*>("web1");
        ASSERT_TRUE(policy_.created());
        ASSERT_TRUE(policy_.addUser("dave"));
        // The /hours test depends on this window leaving out the moment at which the test runs.
        const std::string window = azn_test::closed_window();
        // The commands run in this order. A list or policy is created before it is set or
        // attached, and the rule exists before the policy that names it. Policies apply to
        // everything below their attach point, and the nearer one decides: dave holds all his
        // letters on /Vortane, but only T and r under /ro.
        const std::vector<std::vector<std::string>> setup = {
            {"acl", "create", "all"},
            {"acl", "set", "all", "user", "dave", "Trmxldcs"},
            {"acl", "attach", "/Vortane", "all"},
            {"acl", "create", "readonly"},
            {"acl", "set", "readonly", "user", "dave", "Tr"},
            {"acl", "attach", "/Vortane/web1/ro", "readonly"},
            {"pop", "create", "flags", "--attribute", "document-cache-control=PUBLIC", "--attribute",
             "audithttp=no", "--attribute", "document-compression=no", "--attribute",
             "request-buffer-control=bypass", "--attribute", "response-buffer-control=streaming", "--attribute",
             "preserve-inactivity-time=yes", "--attribute", "reauth=yes"},
            {"pop", "attach", "/Vortane/web1/flags", "flags"},
            {"pop", "create", "nocache", "--attribute", "document-cache-control=no-cache"},
            {"pop", "attach", "/Vortane/web1/nocache", "nocache"},
            {"pop", "create", "private", "--qop", "privacy"},
            {"pop", "attach", "/Vortane/web1/private", "private"},
            {"pop", "create", "level2", "--auth-level", "2"},
            {"pop", "attach", "/Vortane/web1/level2", "level2"},
            {"pop", "create", "hours", "--tod", window},
            {"pop", "attach", "/Vortane/web1/hours", "hours"},
            {"rule", "create", "needs-blue", "--match", "colour=blue", "--reason", "not blue"},
            {"pop", "create", "ruled", "--rule", "needs-blue"},
            {"pop", "attach", "/Vortane/web1/ruled", "ruled"},
        };
        // Each command has at least three words, which the failure text relies on when it prints
        // args[2].
        for (const auto& args : setup) ASSERT_EQ(policy_.ctl(args), 0) << args[0] << " " << args[1] << " " << args[2];
        std::vector<std::pair<std::string, std::string>> init;
        // The same key goes into the start list once for each attribute, so the store receives
        // four pairs, not one pair with four values.
        for (const char* name : {azn_perminfo_qop_ulong, azn_perminfo_fail_reason, azn_perminfo_stepup_level,
                                 azn_perminfo_pop_ext_attrs}) {
            init.emplace_back(azn_init_set_perminfo_attrs, name);
        }
        // The policy is written before the store starts, and dave's credentials are fetched only
        // once it runs.
        ASSERT_EQ(policy_.start(init), 0u);
        // A plain TCP client, which is why /private/x is refused until a test raises
        // ident_.protection. The credentials are filled in after the build.
        tcp_client_ident_build(&ident_, 80, "127.0.0.1", 0);
        ident_.creds = policy_.userCreds("dave");
        ASSERT_NE(ident_.creds, 0u);
    }
    void TearDown() override { kxcfg = saved_; }

    // The check with every output; returns the answer.
    int check(const char* path, unsigned permission, azn_attrlist_h_t permInfo = 0, int forward = 0) {
        stepup_ = 0;
        // Flags and status start at values no case expects, so a check that fails to write them is
        // noticed: 0xffff and 1 would stay behind where 0 is wanted.
        flags_ = 0xffff;
        status_ = 1;
        reason_.clear();
        char* reason = nullptr;
        const int granted = acl_check_path(&ident_, path, permission, &stepup_, &flags_, 0, permInfo, &reason,
                                           forward, &status_, &decision_);
        // The reason is handed over to the caller, so it is copied and then released. When none is
        // given, reason_ stays empty from the clear above.
        if (reason != nullptr) {
            reason_ = reason;
            azn_release_string(&reason);
        }
        return granted;
    }

    kvtest::PolicyStore policy_;
    KxConfig saved_;
    tarv_client_ident_s_t ident_{};
    unsigned stepup_ = 0;
    unsigned flags_ = 0;
    unsigned long status_ = 0;
    unsigned long decision_ = 0;
    std::string reason_;
};

TEST_F(AclCheck, PermissionsAndObjectNames) {
    struct Case {
        const char* path;
        unsigned permission;
        int granted;
        unsigned long status;
    };
    // A refusal by policy has status 0, as for modify on /ro/x; a request that cannot be checked
    // at all has a minor code. The permission must be one known bit: 0, the pair 0x3, and 0x80 and
    // 0x100 are invalid operations. A leading "." or a missing slash is accepted in a path, but an
    // empty element or a line break is not.
    const Case cases[] = {
        {"/app", ACL_PERM_READ, 1, 0},
        {"./app", ACL_PERM_MODIFY, 1, 0},
        {".app", ACL_PERM_DELETE, 1, 0},
        {"", ACL_PERM_LIST, 1, 0},
        {"/ro/x", ACL_PERM_READ, 1, 0},
        {"/ro/x", ACL_PERM_MODIFY, 0, 0},
        {"/ro/x", ACL_PERM_DELETE, 0, 0},
        {"/app", 0, 0, AZN_MINOR_INVALID_OPERATION},
        {"/app", 0x3, 0, AZN_MINOR_INVALID_OPERATION},
        {"/app", 0x80, 0, AZN_MINOR_INVALID_OPERATION},
        {"/app", 0x100, 0, AZN_MINOR_INVALID_OPERATION},
        {"/a//b", ACL_PERM_READ, 0, AZN_MINOR_INVALID_OBJECT_NAME},
        {"/a\r\nb", ACL_PERM_READ, 0, AZN_MINOR_INVALID_OBJECT_NAME},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check(c.path, c.permission), c.granted) << c.path << " " << c.permission;
        EXPECT_EQ(status_, c.status) << c.path << " " << c.permission;
    }
    // A null path is refused like any other bad one, and the outputs the caller does not want may
    // be null.
    EXPECT_EQ(acl_check_path(&ident_, nullptr, ACL_PERM_READ, nullptr, nullptr, 0, 0, nullptr, 0, &status_, nullptr),
              0);
}

TEST_F(AclCheck, PolicyFlagsOfThePolicyAttributes) {
    EXPECT_EQ(check("/flags/x", ACL_PERM_READ), 1);
    // The whole word is compared, so a bit too many fails as well as a missing one. Each of the
    // seven attributes on the policy gives one bit, and the value of document-cache-control
    // chooses which cache bit is set.
    EXPECT_EQ(flags_, ACL_FLAG_CACHE_PUBLIC | ACL_FLAG_NO_AUDIT | ACL_FLAG_NO_COMPRESSION |
                          ACL_FLAG_REQUEST_STREAMING | ACL_FLAG_RESPONSE_STREAMING |
                          ACL_FLAG_PRESERVE_INACTIVITY | ACL_FLAG_REAUTH);
    EXPECT_EQ(check("/nocache", ACL_PERM_READ), 1);
    EXPECT_EQ(flags_, ACL_FLAG_CACHE_NO_CACHE);
    EXPECT_EQ(check("/app", ACL_PERM_READ), 1);
    EXPECT_EQ(flags_, 0u) << "cleared before the check";
}

TEST_F(AclCheck, QualityOfProtectionAndStepUp) {
    EXPECT_EQ(check("/private/x", ACL_PERM_READ), 0);
    EXPECT_EQ(status_, AZN_MINOR_INSUFFICIENT_QOP);
    // The privacy policy is met by raising the protection of the same identity; the path and the
    // credentials stay as they were.
    ident_.protection = 2;
    EXPECT_EQ(check("/private/x", ACL_PERM_READ), 1);
    EXPECT_EQ(status_, 0u);

    // The level in the policy comes back to the caller: --auth-level 2 gives stepup_ 2, and the
    // status tells this refusal from a plain one.
    EXPECT_EQ(check("/level2/x", ACL_PERM_READ), 0);
    EXPECT_EQ(status_, AZN_MINOR_STEPUP_REQUIRED);
    EXPECT_EQ(stepup_, 2u);
    // Every prompt shown: the refusal stays plain.
    kxcfg.step_up_show_all_auth_prompts = 1;
    EXPECT_EQ(check("/level2/x", ACL_PERM_READ), 0);
    EXPECT_EQ(status_, 0u);
    EXPECT_EQ(stepup_, 0u);
}

// The answer is 0 both times. The setting changes only the status, from 0 to QNFWA2252E, so by
// default the caller cannot tell a closed window from a missing permission.
TEST_F(AclCheck, TimeOfDayRefusalIsNamedOnlyWhenClientsAreTold) {
    EXPECT_EQ(check("/hours/x", ACL_PERM_READ), 0);
    EXPECT_EQ(status_, 0u);
    kxcfg.acnt_mgt_client_notify_tod = 1;
    EXPECT_EQ(check("/hours/x", ACL_PERM_READ), 0);
    EXPECT_EQ(status_, QNFWA2252E);
}

TEST_F(AclCheck, RuleFailureReasonIsReadOnlyIntoTheCallersList) {
    // No list of the caller's: no reason, refused.
    EXPECT_EQ(check("/ruled/x", ACL_PERM_READ), 0);
    EXPECT_EQ(reason_, "");
    // The list starts empty and holds no colour, so the rule colour=blue does not match. The check
    // puts the failure reason into this list, which the caller owns and deletes.
    azn_attrlist_h_t info = 0;
    ASSERT_EQ(azn_attrlist_create(&info), 0u);
    EXPECT_EQ(check("/ruled/x", ACL_PERM_READ, info), 0);
    EXPECT_EQ(reason_, "not blue");
    azn_attrlist_delete(&info);
    // Forwarded reasons let the request through.
    ASSERT_EQ(azn_attrlist_create(&info), 0u);
    // The list was created anew, so the reason seen here was written by this check and not left
    // over from the one before. It is still returned although access is granted.
    EXPECT_EQ(check("/ruled/x", ACL_PERM_READ, info, 1), 1);
    EXPECT_EQ(reason_, "not blue");
    azn_attrlist_delete(&info);
}

// One check passes, the read of /app. Four fail: modify on the read-only branch, an invalid
// permission, an invalid name and missing protection. Requests turned away before any policy
// decision therefore count as failures too.
TEST_F(AclCheck, EveryCheckIsCounted) {
    int32_t* enabled = kx_stats_authz_on(nullptr);
    // The counters are shared by the process, so they are set to zero before the first counted
    // check.
    kx_stats_authz_reset(nullptr);
    check("/app", ACL_PERM_READ);
    check("/ro", ACL_PERM_MODIFY);
    check("/app", 0x3);
    check("/a//b", ACL_PERM_READ);
    check("/private", ACL_PERM_READ);
    kv_stats_record_t lines[2]{};
    int count = 0;
    kx_stats_authz_get(nullptr, lines, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(lines[0].value, 1) << "passed";
    EXPECT_EQ(lines[1].value, 4) << "failed";
    kx_stats_authz_off(nullptr);
    (void)enabled;
}

}  // namespace

// A path's object name is the same asked once or again, whatever the thread
// asked about in between, and follows the server's name when it changes.
TEST(AclObjectName, SameNameEveryTimeAndAfterTheServerNameChanges) {
    // This test does not use the fixture, so it saves and restores kxcfg itself.
    const KxConfig saved = kxcfg;
    struct Case {
        const char* path;
        const char* web1;  // null: not a valid name
        const char* web2;
    };
    // A space after a slash goes while one inside an element stays, a trailing slash is dropped,
    // and the empty path names the server's own object.
    const Case cases[] = {
        {"/jct/a b/ c", "/Vortane/web1/jct/a b/c", "/Vortane/web2/jct/a b/c"},
        {"./jct/x/", "/Vortane/web1/jct/x", "/Vortane/web2/jct/x"},
        {"", "/Vortane/web1", "/Vortane/web2"},
        {"/a//b", nullptr, nullptr},
        {"/a\nb", nullptr, nullptr},
    };
    // Runs the table twice under one server name, with a thousand other paths after each round, so
    // names are asked for both freshly and after many others. The pick argument selects the column
    // that belongs to the server.
    auto expect = [&](const char* server, auto pick) {
        kxcfg.server_server_name = const_cast<char*>(server);
        for (int round = 0; round < 2; ++round) {
            for (const Case& c : cases) {
                // A refused path must also empty the output, or a caller would go on with the name
                // "stale".
                std::string name = "stale";
                const char* wanted = pick(c);
                EXPECT_EQ(acl_object_name(c.path, &name), wanted != nullptr) << server << " [" << c.path << "]";
                EXPECT_EQ(name, wanted != nullptr ? wanted : "") << server << " [" << c.path << "]";
            }
            // More paths than a thread keeps names of.
            for (int i = 0; i < 1000; ++i) {
                std::string name;
                const std::string path = "/many/" + std::to_string(i);
                ASSERT_TRUE(acl_object_name(path.c_str(), &name));
                ASSERT_EQ(name, std::string("/Vortane/") + server + path);
            }
        }
    };
    expect("web1", [](const Case& c) { return c.web1; });
    // The same paths are asked again under the new server name; a name remembered from web1 would
    // fail here. The name web2 stays set for the long path below.
    expect("web2", [](const Case& c) { return c.web2; });
    // A path too long to keep is named all the same.
    const std::string longPath = "/long/" + std::string(600, 'x');
    std::string name;
    ASSERT_TRUE(acl_object_name(longPath.c_str(), &name));
    EXPECT_EQ(name, "/Vortane/web2" + longPath);
    ASSERT_TRUE(acl_object_name(longPath.c_str(), &name));
    EXPECT_EQ(name, "/Vortane/web2" + longPath);
    kxcfg = saved;
}
