// "terminate all_sessions" while users log in: sessions made, given a
// credential and an identifier, and destroyed on four threads while the
// task ends them, with a module that takes every ended session out of the
// session table when it is told of the end (as a module re-keying or
// dropping its sessions does). Ending a session while the walk of the
// table still held it would deadlock there. Also run under
// ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_list.h"
#include "vhost_fixture.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_lw_lock_mgr.h"
#include "zkn/zkn_time.h"
#include "zkn/zkn_trace.h"

namespace {

// Ends told to the module, counted over the whole process and not reset between tests. Atomic,
// because the callback runs on whichever thread ends the session.
std::atomic<int> g_endEvents{0};

// The link that sessions use to reach their module: no audit sink, and a callback that ignores the
// module pointer it is given.
const ZKNSessionModuleLink kLink{
    nullptr, [](ZKNModuleIF*) -> struct kv_audit_sink* { return nullptr; },
    [](ZKNModuleIF*, int event, ZKNSession* session, ZKNProxyTransaction*) -> uint32_t {
        if (event == ZKNSession::eventTerminated) {
            ++g_endEvents;
            // Changes the session table from inside the notification, which is what makes a walk
            // that still holds the table hang.
            session->removeFromSessionTable();
        }
        return 0;
    }};

// The first result text and the first error code of one command.
struct Answer {
    std::string text;
    unsigned long errcode = 0;
};

// Runs one command with the given credential. The attribute list is the answer's only carrier, so
// text and code are copied out before it is deleted.
Answer perform(long admin, const std::string& command) {
    azn_attrlist_h_t out = 0;
    azn_attrlist_create(&out);
    zkn_admin_perform_task(static_cast<azn_creds_h_t>(admin), "C", command.c_str(), 0, out);
    Answer a;
    azn_string_t text = nullptr;
    if (azn_attrlist_get_entry_string_value(out, azn_admin_svc_results, 0, &text) == 0 && text != nullptr) {
        a.text = text;
        azn_release_string(&text);
    }
    azn_attrlist_get_entry_ulong_value(out, "kx-admin-errcode", 0, &a.errcode);
    azn_attrlist_delete(&out);
    return a;
}

// The number after the marker, read up to the first character that is not a digit; 0 when the
// marker is absent, as in the answer that nobody is logged in. "Number of sessions terminated:
// 3000" gives 3000.
int terminatedCount(const std::string& text) {
    const std::string marker = "Number of sessions terminated: ";
    const size_t at = text.find(marker);
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + marker.size()));
}

class TerminateRace : public zkntest::VHostTest {
protected:
    // The lock manager and the module link are set before any session is made. The host list is
    // filled before the task manager, which is handed a pointer to it.
    void SetUp() override {
        VHostTest::SetUp();
        ZKNTraceRegistry::initialize();
        locks_.initialize(32);
        ZKNSession::setModuleLink(&kLink);
        addUser("alice", "Alice-pass-1");
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "branch"}, {"acl", "set", "branch", "group", "yt-admin", "Ts"},
                 {"acl", "attach", "/KVSarnik/a", "branch"}})
            ASSERT_EQ(policyctl(args), 0) << args[1];
        start();
        load("[kvweb-plugins]\nvirtual-host = a\n[a]\nid = a\nbranch = a\n[http-method-perms]\n<default> = r\n");
        ASSERT_EQ(list_.initialize(&mgr), 0u);
        ASSERT_EQ(ZKNAdminTaskManager::init(&list_, &mgr), 0u);
    }
    // Reverse order of SetUp: the manager goes before the host list it was given. The tests
    // destroy their sessions themselves before this runs, because those sessions were given
    // pointers to locks_ and clock_.
    void TearDown() override {
        ZKNAdminTaskManager::shutdown();
        list_.clear();
        VHostTest::TearDown();
    }
    // Builds a credential from a bare user name. The record and the buffer are locals that serve
    // just for the call; the returned handle is the caller's. The tests delete the administrator's
    // at their end and hand alice's to a session.
    long credsOf(const char* user) {
        azn_authdefault2_t record{};
        record.user = const_cast<char*>(user);
        azn_buffer_desc buffer{sizeof record, &record};
        azn_creds_h_t creds = 0;
        EXPECT_EQ(azn_creds_create(&creds), 0u);
        EXPECT_EQ(azn_id_get_creds2(nullptr, nullptr, &buffer, creds), 0u) << user;
        return static_cast<long>(creds);
    }
    /* A session of alice in the table, as a login leaves it. */
    ZKNSession* logIn() {
        auto* s = new (nullptr) ZKNSession(&locks_, &clock_, 0, nullptr, nullptr);
        // The fixture's address merely stands for a module. The cast is harmless as long as the
        // callback in kLink does not use its module argument.
        s->registerForEvents(reinterpret_cast<ZKNModuleIF*>(this));
        // Credential and identifier are set in one hold of the session's lock. If the lock is
        // refused the caller gets null and must skip the session.
        if (s->lock(true) != 0) return nullptr;
        s->setCredential(credsOf("alice"), false, true);
        s->createSessionID();
        s->unlock();
        return s;
    }
    // No unlock follows the lock: the locked session is handed to the reference, which destroys
    // it. The pointer must not be used afterwards.
    static void destroy(ZKNSession* s) {
        if (s->lock(true) != 0) return;
        ZKNSessionRef ref;
        ref.setSession(s);
        ref.destroySession();
    }

    ZKNLWLockMgr locks_;
    ZKNTime clock_{1};
    ZKNVirtualHostList list_;
};

TEST_F(TerminateRace, LoginsRacingTheTask) {
    const long admin = credsOf("sec_warden");
    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    // One list for each login thread. The outer vector has its final size before the threads start
    // and each thread touches only its own element, so no lock is needed; the main thread reads
    // them after the joins.
    std::vector<std::vector<ZKNSession*>> kept(4);
    std::vector<std::thread> logins;
    for (int t = 0; t < 4; ++t)
        logins.emplace_back([&, t] {
            // Seeded with the thread's number: the draws repeat from run to run, though the
            // interleaving does not.
            std::mt19937 random(static_cast<unsigned>(t));
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            while (std::chrono::steady_clock::now() < end) {
                if (ZKNSession* s = logIn()) {
                    kept[t].push_back(s);
                    ++made;
                }
                // From the 21st session on, about one round in three destroys the thread's oldest
                // one. The task may have ended it already or may be ending it now, which is the
                // race wanted here.
                if (kept[t].size() > 20 && random() % 3 == 0) {
                    destroy(kept[t].front());
                    kept[t].erase(kept[t].begin());
                }
            }
        });
    // A plain int is enough: only the task thread adds to it until the join, and only the main
    // thread after it.
    int ended = 0;
    std::thread task([&] {
        while (!done) {
            const Answer a = perform(admin, "terminate all_sessions alice");
            // Between two logins nobody may be logged in, so DVZIC0999I is as good an answer as
            // success.
            EXPECT_TRUE(a.errcode == 0 || a.errcode == DVZIC0999I) << std::hex << a.errcode << " " << a.text;
            ended += terminatedCount(a.text);
        }
    });
    for (auto& l : logins) l.join();
    // Set only after the login threads are joined, so the task keeps running against them for
    // their whole 1.5 seconds.
    done = true;
    task.join();
    // What the last round left is ended now; then nobody is logged in.
    const Answer last = perform(admin, "terminate all_sessions alice");
    ended += terminatedCount(last.text);
    EXPECT_EQ(perform(admin, "terminate all_sessions alice").errcode, DVZIC0999I);
    EXPECT_GT(made.load(), 0);
    EXPECT_GT(ended, 0);
    // Sessions that the login threads destroyed before the task reached them must raise no end
    // event, or the count would exceed the task's total. The leftovers are destroyed after this
    // check.
    EXPECT_EQ(g_endEvents.load(), ended) << "every session ended once, each end told to the module";
    // Ending a session takes it out of the table but leaves the object, so the pointers kept here
    // still have to be destroyed.
    for (auto& sessions : kept)
        for (ZKNSession* s : sessions) destroy(s);
    azn_creds_h_t handle = static_cast<azn_creds_h_t>(admin);
    azn_creds_delete(&handle);
}

}  // namespace

namespace {

// Many sessions of one user and of others: one task ends exactly the
// user's, and the walk's count is what the walk gives.
TEST_F(TerminateRace, OneTaskEndsThousandsOfSessionsOfTheUser) {
    const long admin = credsOf("sec_warden");
    std::vector<ZKNSession*> alice;
    for (int i = 0; i < 3000; ++i) {
        ZKNSession* s = logIn();
        ASSERT_NE(s, nullptr);
        alice.push_back(s);
    }
    ZKNSession* first = nullptr;
    ASSERT_EQ(ZKNSession::getFirstSession(&first, false), 0u);
    uint32_t walked = 0;
    // getNextSession() replaces the pointer and leaves null after the last session.
    for (ZKNSession* s = first; s != nullptr; ZKNSession::getNextSession(&s)) ++walked;
    EXPECT_EQ(ZKNSession::walkSessionCount(), walked);
    // Closes the walk, after the count has been read and before the task runs, whose callback
    // removes sessions from the same table.
    ZKNSession::iteratorDone();
    // Exactly 3000 also means that no session of an earlier test is still in the table.
    EXPECT_EQ(walked, 3000u);

    // The counter may already hold the ends of the test before, so only the difference is
    // compared.
    const int before = g_endEvents.load();
    const Answer a = perform(admin, "terminate all_sessions alice");
    EXPECT_EQ(a.errcode, 0u) << std::hex << a.errcode << " " << a.text;
    EXPECT_EQ(terminatedCount(a.text), 3000);
    EXPECT_EQ(g_endEvents.load() - before, 3000);
    EXPECT_EQ(perform(admin, "terminate all_sessions alice").errcode, DVZIC0999I);
    for (ZKNSession* s : alice) destroy(s);
    azn_creds_h_t handle = static_cast<azn_creds_h_t>(admin);
    azn_creds_delete(&handle);
}

}  // namespace
