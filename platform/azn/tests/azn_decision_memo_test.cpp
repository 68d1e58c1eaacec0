// Decisions kept for a credential and its copies: which are kept and which
// are asked of the engine every time, and that a policy edit and a changed
// credential change the next decision at once. Also built under
// ThreadSanitizer (KV_TSAN).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "azn_test_support.h"
#include "decision_memo.h"
#include "kv/kv_registry.h"
#include "policy_store.h"

namespace {

using azntest::TempDir;

kvazn::Pop pop(const std::string& name) {
    kvazn::Pop p;
    p.name = name;
    return p;
}

class AznDecisionMemo : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        for (const char* name : {"alice", "bob"}) {
            kvreg::User user;
            user.name = name;
            ASSERT_TRUE(store_.registry.addUser(user, error)) << error;
        }
        kvreg::Group staff;
        staff.name = "staff";
        ASSERT_TRUE(store_.registry.addGroup(staff, error));
        ASSERT_TRUE(store_.registry.addMember("staff", "bob", error));
        store_.acls.push_back({"open",
                               "",
                               {{kvazn::AclEntry::kUser, "alice", "Trx"},
                                {kvazn::AclEntry::kAnyOther, "", "Tr"},
                                {kvazn::AclEntry::kUnauthenticated, "", "Tr"}},
                               {}});
        store_.acls.push_back(
            {"staffonly", "", {{kvazn::AclEntry::kGroup, "staff", "Tr"}, {kvazn::AclEntry::kAnyOther, "", "T"}}, {}});
        store_.aclAttach = {{"/", "open"}, {"/Vortane/staff", "staffonly"}};

        kvazn::Pop plain = pop("plain");
        plain.attributes = {{"version", "A"}};
        kvazn::Pop qop = pop("qop");
        qop.qop = 2;
        kvazn::Pop warn = pop("warn");
        warn.warning = true;
        kvazn::Pop tod = pop("tod");
        kvazn::TimeOfDay window;
        ASSERT_TRUE(kvazn::PolicyStore::parseTimeOfDay("any:0000-2400:utc", window, error)) << error;
        tod.tod = window;
        kvazn::Pop level = pop("level");
        level.authLevel = 1;
        kvazn::Pop reauth = pop("reauth");
        reauth.reauthWindow = 600;
        kvazn::Pop ruled = pop("ruled");
        ruled.rule = "alice-only";
        kvazn::Pop service = pop("service");
        service.authznServices = {"azntest"};
        store_.pops = {plain, qop, warn, tod, level, reauth, ruled, service};
        kvazn::Rule rule;
        rule.name = "alice-only";
        rule.match = {{azn_cred_principal_name, "alice"}};
        store_.rules.push_back(rule);
        store_.popAttach = {{"/Vortane/plain", "plain"},   {"/Vortane/qop", "qop"},
                            {"/Vortane/staff/warn", "warn"}, {"/Vortane/tod", "tod"},
                            {"/Vortane/level", "level"},   {"/Vortane/reauth", "reauth"},
                            {"/Vortane/rule", "ruled"},    {"/Vortane/service", "service"}};
        ASSERT_TRUE(store_.save(dir_.path(), error)) << error;
        dir_.write("azn.conf", "[aznapi-configuration]\ndb-file = " + dir_.path() +
                                   "\n[aznapi-authzn-services]\nazntest = " + azntest::pluginDir() +
                                   "/libazntest_authzn_svc.so\n");
        std::string detail;
        ASSERT_EQ(azntest::startRuntime(dir_.file("azn.conf"),
                                        {"version", azn_perminfo_qop_ulong, azn_perminfo_stepup_level,
                                         azn_perminfo_fail_reason},
                                        &detail),
                  0u)
            << detail;
    }
    void TearDown() override { azn_shutdown(); }

    // The store saved again as it is now, and read again by the runtime.
    void edit() {
        std::string error;
        ASSERT_TRUE(store_.save(dir_.path(), error)) << error;
        ASSERT_EQ(azn_policy_reload(), 0u);
    }

    struct Answer {
        int permission = -5;
        kvazn::AttrList perminfo;
    };
    static Answer decide(azn_creds_h_t creds, const char* object, const char* operation = "r") {
        Answer answer;
        azn_attrlist_h_t perminfo = 0;
        EXPECT_EQ(azn_decision_access_allowed_ext(creds, object, operation, 0, &answer.permission, &perminfo), 0u)
            << object;
        if (const kvazn::ListObject* list = kvazn::listFromHandle(perminfo)) answer.perminfo = list->list;
        azn_attrlist_delete(&perminfo);
        return answer;
    }
    static azn_creds_h_t copyOf(azn_creds_h_t creds) {
        azn_creds_h_t copy = 0;
        EXPECT_EQ(azn_creds_copy(creds, &copy), 0u);
        return copy;
    }

    TempDir dir_;
    kvazn::PolicyStore store_;
};

// Two requests of one session decide on the same object: the second asks
// the engine again only where the decision depends on more than the
// credential, the object and the operation.
TEST_F(AznDecisionMemo, KeptOnlyWhereNothingButCredentialObjectAndOperationDecide) {
    struct Case {
        const char* object;
        bool kept;
        int permission;
    };
    const Case cases[] = {
        {"/Vortane/page", true, AZN_C_PERMITTED},
        {"/Vortane/plain/page", true, AZN_C_PERMITTED},  // its attribute comes with the kept answer
        {"/Vortane/qop/page", true, AZN_C_PERMITTED},    // the caller weighs the protection itself
        {"/Vortane/staff/page", true, AZN_C_NOT_PERMITTED},
        {"/Vortane/staff/warn/page", true, AZN_C_PERMITTED},
        {"/Vortane/tod/page", false, AZN_C_PERMITTED},
        {"/Vortane/level/page", false, AZN_C_NOT_PERMITTED},
        {"/Vortane/reauth/page", false, AZN_C_PERMITTED},  // made just now: within the window
        {"/Vortane/rule/page", false, AZN_C_PERMITTED},
        {"/Vortane/service/page", false, AZN_C_PERMITTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        // A fresh session for each case, so that nothing kept by an
        // earlier one counts.
        azn_creds_h_t session = azntest::credentialFor("alice");
        ASSERT_NE(session, 0u);
        azn_creds_h_t first = copyOf(session);
        azn_creds_h_t second = copyOf(session);
        const unsigned long before = kvazn::engineDecisionsOfThisThread();
        const Answer one = decide(first, c.object);
        const Answer two = decide(second, c.object);
        EXPECT_EQ(kvazn::engineDecisionsOfThisThread() - before, c.kept ? 1u : 2u);
        EXPECT_EQ(one.permission, c.permission);
        EXPECT_EQ(two.permission, c.permission);
        EXPECT_TRUE(one.perminfo == two.perminfo) << "the kept answer carries what the engine's did";
        for (azn_creds_h_t* creds : {&first, &second, &session}) azn_creds_delete(creds);
    }
    // What the kept answer carried is there: the POP's attribute and the
    // warning-mode flag.
    azn_creds_h_t session = azntest::credentialFor("alice");
    azn_creds_h_t copy = copyOf(session);
    decide(copy, "/Vortane/plain/page");
    EXPECT_EQ(*decide(copy, "/Vortane/plain/page").perminfo.string("version"), "A");
    decide(copy, "/Vortane/staff/warn/page");
    const Answer warned = decide(copy, "/Vortane/staff/warn/page");
    ASSERT_NE(warned.perminfo.ulong(azn_perminfo_warningmode_ulong), nullptr);
    EXPECT_EQ(*warned.perminfo.ulong(azn_perminfo_warningmode_ulong), 1u);
    azn_creds_delete(&copy);
    azn_creds_delete(&session);
}

// Answers are kept per object and operation: one kept answer never stands
// for another object's or another operation's.
TEST_F(AznDecisionMemo, EachObjectAndOperationHasItsOwnAnswer) {
    azn_creds_h_t session = azntest::credentialFor("bob");
    azn_creds_h_t copy = copyOf(session);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(decide(copy, "/Vortane/page", "r").permission, AZN_C_PERMITTED);
        EXPECT_EQ(decide(copy, "/Vortane/page", "x").permission, AZN_C_NOT_PERMITTED);
        EXPECT_EQ(decide(copy, "/Vortane/staff/page", "r").permission, AZN_C_PERMITTED);
        EXPECT_EQ(decide(copy, "/Vortane/staff/page", "x").permission, AZN_C_NOT_PERMITTED);
    }
    // More objects than a memo keeps, each still answered right.
    for (int i = 0; i < 3 * static_cast<int>(kvazn::DecisionMemo::kCount); ++i) {
        const std::string object = "/Vortane/staff/" + std::to_string(i % 12);
        EXPECT_EQ(decide(copy, object.c_str(), "r").permission, AZN_C_PERMITTED) << object;
        EXPECT_EQ(decide(copy, ("/Vortane/" + std::to_string(i % 12)).c_str(), "x").permission,
                  AZN_C_NOT_PERMITTED);
    }
    azn_creds_delete(&copy);
    azn_creds_delete(&session);
}

// A policy edit, and a changed credential, change the next decision of a
// session that had its answer kept.
TEST_F(AznDecisionMemo, PolicyEditAndCredentialChangeDecideTheNextRequestAnew) {
    azn_creds_h_t session = azntest::credentialFor("alice");
    azn_creds_h_t request = copyOf(session);
    EXPECT_EQ(decide(request, "/Vortane/page", "x").permission, AZN_C_PERMITTED);
    EXPECT_EQ(decide(request, "/Vortane/page", "x").permission, AZN_C_PERMITTED);

    store_.acls[0].entries[0].permissions = "Tr";
    edit();
    EXPECT_EQ(decide(request, "/Vortane/page", "x").permission, AZN_C_NOT_PERMITTED);
    azn_creds_h_t next = copyOf(session);
    EXPECT_EQ(decide(next, "/Vortane/page", "x").permission, AZN_C_NOT_PERMITTED);
    azn_creds_delete(&next);

    // Alice joins the staff group: the session's credential is refreshed.
    EXPECT_EQ(decide(request, "/Vortane/staff/page").permission, AZN_C_NOT_PERMITTED);
    ASSERT_EQ(azn_creds_set_attr_value_string(session, 0, azn_cred_groups, "staff"), 0u);
    EXPECT_EQ(decide(session, "/Vortane/staff/page").permission, AZN_C_PERMITTED);
    next = copyOf(session);
    EXPECT_EQ(decide(next, "/Vortane/staff/page").permission, AZN_C_PERMITTED);
    // A copy made before the change reads the attributes it was made with.
    EXPECT_EQ(decide(request, "/Vortane/staff/page").permission, AZN_C_NOT_PERMITTED);
    for (azn_creds_h_t* creds : {&request, &next, &session}) azn_creds_delete(creds);
}

// Many requests of one session decide at once on their own copies while the
// policy is edited: each answer is one of the two policies', and once the
// edit is read every answer is the new one.
TEST_F(AznDecisionMemo, RequestsOfOneSessionDecideTogetherWhileThePolicyChanges) {
    azn_creds_h_t session = azntest::credentialFor("alice");
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0}, decided{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        azn_creds_h_t mine = copyOf(session);
        threads.emplace_back([&, mine]() mutable {
            while (!stop.load()) {
                azn_creds_h_t request = copyOf(mine);
                int permission = -5;
                if (azn_decision_access_allowed(request, "/Vortane/page", "x", &permission) != 0 ||
                    (permission != AZN_C_PERMITTED && permission != AZN_C_NOT_PERMITTED))
                    ++wrong;
                azn_creds_delete(&request);
                ++decided;
            }
            azn_creds_delete(&mine);
        });
    }
    for (int i = 0; i < 5; ++i) {
        const long seen = decided.load();
        store_.acls[0].entries[0].permissions = i % 2 == 0 ? "Tr" : "Trx";
        edit();
        while (decided.load() < seen + 50) std::this_thread::yield();
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The last edit took x away.
    azn_creds_h_t request = copyOf(session);
    EXPECT_EQ(decide(request, "/Vortane/page", "x").permission, AZN_C_NOT_PERMITTED);
    azn_creds_delete(&request);
    azn_creds_delete(&session);
}

// Requests of one session on eight threads decide on more objects than a
// memo keeps, so that kept answers are replaced all the time while the other
// threads look through them: every answer is still the policy's (built with
// -DKV_TSAN=ON, a table freed under a reader shows up here).
TEST_F(AznDecisionMemo, AnswersReplacedWhileOtherRequestsLookThroughThem) {
    azn_creds_h_t session = azntest::credentialFor("bob");
    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        azn_creds_h_t mine = copyOf(session);
        threads.emplace_back([&wrong, mine, t]() mutable {
            for (int i = 0; i < 600; ++i) {
                azn_creds_h_t request = copyOf(mine);
                const int n = (i * 7 + t) % 12;
                // Bob is staff: read under /Vortane/staff, never execute.
                const std::string staff = "/Vortane/staff/" + std::to_string(n);
                const std::string open = "/Vortane/" + std::to_string(n);
                int permission = -5;
                if (azn_decision_access_allowed(request, staff.c_str(), "r", &permission) != 0 ||
                    permission != AZN_C_PERMITTED)
                    ++wrong;
                if (azn_decision_access_allowed(request, open.c_str(), "x", &permission) != 0 ||
                    permission != AZN_C_NOT_PERMITTED)
                    ++wrong;
                azn_creds_delete(&request);
            }
            azn_creds_delete(&mine);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    azn_creds_delete(&session);
}

}  // namespace
