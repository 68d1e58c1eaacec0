// Reloading the store while many threads decide: every decision sees one
// whole snapshot, and every reload calls the registered update callbacks.
// Also built under ThreadSanitizer (KV_TSAN).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ctime>
#include <thread>
#include <vector>

#include "azn_test_support.h"
#include "kv/kv_registry.h"
#include "policy_store.h"

namespace {

using azntest::TempDir;

// Version A permits and says "A"; version B refuses (outside its time
// window) and says "B". Only pops.conf differs, and it is replaced whole.
std::string popsFile(char version) {
    // Both versions carry the pop's own name as an attribute value, so a decision can report which
    // file it was made under.
    std::string text = "[pop p]\nattribute = version=" + std::string(1, version) + "\n";
    // Version A's window covers the whole day. B's is worked out afresh at each call: at 20:15 UTC
    // windowExcludingNow() gives any:0200-0300:utc, so the request falls outside it and is
    // refused.
    text += version == 'A' ? "tod = any:0000-2400:utc\n" : "tod = " + azntest::windowExcludingNow() + "\n";
    return text;
}

std::atomic<int> g_callbacks{0};
void countUpdate(void* context) {
    ++g_callbacks;
    // The context is the first argument given at registration, here the test's own counter. It is
    // atomic because the deciding threads run alongside the reloads.
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

TEST(AznReload, FifteenThreadsDecideWhileTheStoreIsReloaded) {
    TempDir dir;
    kvazn::PolicyStore store;
    std::string error;
    kvreg::User alice;
    alice.name = "alice";
    ASSERT_TRUE(store.registry.addUser(alice, error));
    // The ACL lets alice read whatever the pop version is, which leaves the pop's time window as
    // the only thing that changes the answer.
    store.acls.push_back({"open", "", {{kvazn::AclEntry::kAnyOther, "", "Tr"}}, {}});
    store.aclAttach = {{"/", "open"}};
    store.popAttach = {{"/Vortane/p", "p"}};
    // The attachment above names "p", so the saved store gets a pop of that name. Its file is then
    // overwritten with version A before the runtime starts.
    kvazn::Pop placeholder;
    placeholder.name = "p";
    store.pops.push_back(placeholder);
    ASSERT_TRUE(store.save(dir.path(), error)) << error;
    ASSERT_TRUE(kvreg::writeFileAtomically(dir.file("pops.conf"), popsFile('A'), 0640, error));
    dir.write("azn.conf", "[aznapi-configuration]\ndb-file = " + dir.path() + "\n");
    std::string detail;
    // Both names are requested as permission info because the threads check a decision by
    // comparing these two entries with the permission itself.
    ASSERT_EQ(azntest::startRuntime(dir.file("azn.conf"), {"version", azn_perminfo_fail_reason}, &detail), 0u)
        << detail;

    // Registered after the start, so the first load is not counted and the total can be compared
    // exactly with the number of reloads.
    std::atomic<int> mine{0};
    azn_policy_update_h_t registration = 0;
    ASSERT_EQ(azn_register_for_policy_update(&mine, nullptr, nullptr, countUpdate, &registration), 0u);

    std::atomic<bool> stop{false};
    // These are shared by the threads and the reloading loop. torn counts decisions whose version,
    // permission and fail reason do not belong together.
    std::atomic<long> torn{0}, sawA{0}, sawB{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 15; ++t) {
        threads.emplace_back([&] {
            // One credential serves the thread through all its decisions, so it has to stay usable
            // across snapshots loaded after it was made.
            azn_creds_h_t creds = azntest::credentialFor("alice");
            if (creds == 0) {
                // Counting this as a failure also ends the main loop's wait below, which would
                // otherwise spin for a decision that no thread makes.
                ++failed;
                return;
            }
            while (!stop.load()) {
                azn_attrlist_h_t perminfo = 0;
                // Reset on each pass to a value neither branch accepts, so an answer left unset
                // cannot pass for the previous one.
                int permission = -5;
                if (azn_decision_access_allowed_ext(creds, "/Vortane/p/doc", "r", 0, &permission, &perminfo) != 0) {
                    ++failed;
                    break;
                }
                std::vector<std::string> version = azntest::stringValues(perminfo, "version");
                unsigned long reason = 0;
                // Only the presence of the entry matters: it is there when the time window refused
                // the request, and the reason's number is not compared.
                const bool timeRefusal =
                    azn_attrlist_get_entry_ulong_value(perminfo, azn_perminfo_fail_reason, 0, &reason) == 0;
                azn_attrlist_delete(&perminfo);
                // Exactly one version must be reported. None, or both A and B, means the
                // attributes did not come from one pop definition.
                if (version.size() != 1) {
                    ++torn;
                } else if (version[0] == "A") {
                    ++sawA;
                    // Under A the request must be permitted with no fail reason. An "A" that comes
                    // with a refusal took its attribute from one snapshot and its window from
                    // another.
                    if (permission != AZN_C_PERMITTED || timeRefusal) ++torn;
                } else {
                    ++sawB;
                    // The mirror case: B must refuse and must also say why, so a bare refusal
                    // counts as torn too.
                    if (permission != AZN_C_NOT_PERMITTED || !timeRefusal) ++torn;
                }
            }
            azn_creds_delete(&creds);
        });
    }

    // Odd passes write B and even ones A, so an even number leaves A as the last good version,
    // which the checks after the broken store rely on.
    const int reloads = 200;
    // Read while the threads are already deciding; the exact sum checked later holds only if
    // decisions do not move it.
    const unsigned long generation = azn_policy_generation();
    for (int i = 1; i <= reloads; ++i) {
        ASSERT_TRUE(kvreg::writeFileAtomically(dir.file("pops.conf"), popsFile(i % 2 == 1 ? 'B' : 'A'), 0640, error));
        ASSERT_EQ(azn_policy_reload(), 0u);
        // Make sure that each version is decided on at least once.
        const long seenBefore = i % 2 == 1 ? sawB.load() : sawA.load();
        // Only the first two passes wait, one for B and one for A. The later ones reload at full
        // speed to overlap with as many decisions as possible.
        while (i <= 2 && (i % 2 == 1 ? sawB.load() : sawA.load()) == seenBefore && failed.load() == 0)
            std::this_thread::yield();
    }
    // The threads loop until they see this flag, so it has to be set before joining them.
    stop = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "a decision mixed two snapshots";
    EXPECT_GT(sawA.load(), 0);
    EXPECT_GT(sawB.load(), 0);
    EXPECT_EQ(mine.load(), reloads);
    // Decisions leave the policy generation alone; each reload moves it on.
    EXPECT_EQ(azn_policy_generation(), generation + reloads);

    // A store that no longer loads keeps the last good snapshot; no callback,
    // and the generation stays.
    dir.write("pops.conf", "[pop p]\nqop = strong\n");
    EXPECT_EQ(azn_error_minor(azn_policy_reload()), AZN_MINOR_STORE_LOAD);
    EXPECT_EQ(mine.load(), reloads);
    EXPECT_EQ(azn_policy_generation(), generation + reloads);
    azn_string_t why = nullptr;
    ASSERT_EQ(azn_policy_last_error(&why), 0u);
    EXPECT_EQ(std::string(why), dir.file("pops.conf") + ":2: bad protection level 'strong' (none, integrity or privacy)");
    azn_release_string(&why);
    azn_creds_h_t creds = azntest::credentialFor("alice");
    int permission = -5;
    EXPECT_EQ(azn_decision_access_allowed(creds, "/Vortane/p/doc", "r", &permission), 0u);
    EXPECT_EQ(permission, AZN_C_PERMITTED) << "the last good version (A) still decides";
    azn_creds_delete(&creds);

    // Unregistered callbacks are not called again.
    ASSERT_EQ(azn_unregister_for_policy_update(registration), 0u);
    // The store is made loadable again first. Otherwise the reload would fail, and an unchanged
    // count would say nothing about the unregistration.
    ASSERT_TRUE(kvreg::writeFileAtomically(dir.file("pops.conf"), popsFile('A'), 0640, error));
    ASSERT_EQ(azn_policy_reload(), 0u);
    EXPECT_EQ(mine.load(), reloads);
    // A registration can be given up once; using the same handle again is an error.
    EXPECT_NE(azn_unregister_for_policy_update(registration), 0u);
    const unsigned long running = azn_policy_generation();
    azn_shutdown();
    EXPECT_NE(azn_policy_generation(), running) << "what was kept under the shut-down policy is stale";
}

// Lets the test sleep until the callback has run. count is read and written only under the mutex,
// and changed signals each increase.
struct Notified {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

void notify(void* context) {
    auto* n = static_cast<Notified*>(context);
    // Changing count under the lock keeps the wake-up from slipping in between the waiter's check
    // of count and its going to sleep.
    std::lock_guard lock(n->mutex);
    ++n->count;
    n->changed.notify_all();
}

TEST(AznReload, ChangedStoreFilesReachARunningRuntime) {
    TempDir dir;
    kvazn::PolicyStore store;
    std::string error;
    kvreg::User alice;
    alice.name = "alice";
    ASSERT_TRUE(store.registry.addUser(alice, error));
    // Without "r" in the any-other entry alice's first request is refused, so the later permission
    // can only come from the changed store.
    store.acls.push_back({"open", "", {{kvazn::AclEntry::kAnyOther, "", "T"}}, {}});
    store.aclAttach = {{"/", "open"}};
    ASSERT_TRUE(store.save(dir.path(), error)) << error;

    dir.write("bad.conf", "[aznapi-configuration]\ndb-file = " + dir.path() + "\ncache-refresh-interval = soon\n");
    std::string detail;
    // A bad interval fails the whole start. The good configuration below is then started in the
    // same process, so the failed attempt must leave nothing in its way.
    EXPECT_NE(azntest::startRuntime(dir.file("bad.conf"), {}, &detail), 0u);
    EXPECT_NE(detail.find("bad cache-refresh-interval 'soon'"), std::string::npos) << detail;

    dir.write("azn.conf", "[aznapi-configuration]\ndb-file = " + dir.path() + "\ncache-refresh-interval = 1\n");
    ASSERT_EQ(azntest::startRuntime(dir.file("azn.conf"), {}, &detail), 0u) << detail;
    Notified notified;
    azn_policy_update_h_t registration = 0;
    ASSERT_EQ(azn_register_for_policy_update(&notified, nullptr, nullptr, notify, &registration), 0u);
    azn_creds_h_t creds = azntest::credentialFor("alice");
    int permission = -5;
    ASSERT_EQ(azn_decision_access_allowed(creds, "/Vortane/doc", "r", &permission), 0u);
    EXPECT_EQ(permission, AZN_C_NOT_PERMITTED);

    store.acls[0].entries.push_back({kvazn::AclEntry::kUser, "alice", "Tr"});
    // No azn_policy_reload() follows: the running runtime has to notice the new files through its
    // refresh interval.
    ASSERT_TRUE(store.save(dir.path(), error)) << error;
    {
        // The wait releases the mutex while sleeping, so notify() can take it. If the callback has
        // already run, the predicate is true and the wait returns at once.
        std::unique_lock lock(notified.mutex);
        // A generous bound only against a hang; the poll comes within a second or two.
        ASSERT_TRUE(notified.changed.wait_for(lock, std::chrono::seconds(60), [&] { return notified.count > 0; }));
    }
    // The credential predates the change, so the new entry takes effect without making another
    // one.
    ASSERT_EQ(azn_decision_access_allowed(creds, "/Vortane/doc", "r", &permission), 0u);
    EXPECT_EQ(permission, AZN_C_PERMITTED);
    azn_creds_delete(&creds);
    // Shutting down stops the poller.
    EXPECT_EQ(azn_shutdown(), 0u);
}

// A store directory that is not there is an error of the configuration:
// the runtime does not start on it (an empty policy would refuse everything
// quietly), and a running runtime whose store goes away keeps deciding on
// the last store it loaded.
TEST(AznReload, MissingStoreDirectoryFailsTheStartAndKeepsTheLastGoodSnapshot) {
    TempDir dir;
    // Named but not created yet, so the first start meets a missing directory.
    const std::string storeDir = dir.file("store");
    dir.write("azn.conf", "[aznapi-configuration]\ndb-file = " + storeDir + "\ncache-refresh-interval = 1\n");
    std::string detail;
    EXPECT_NE(azntest::startRuntime(dir.file("azn.conf"), {}, &detail), 0u);
    EXPECT_NE(detail.find(storeDir + ": cannot open the policy store directory: No such file or directory"),
              std::string::npos)
        << detail;

    kvazn::PolicyStore store;
    std::string error;
    kvreg::User alice;
    alice.name = "alice";
    ASSERT_TRUE(store.registry.addUser(alice, error));
    store.acls.push_back({"open", "", {{kvazn::AclEntry::kUser, "alice", "Tr"}}, {}});
    store.aclAttach = {{"/", "open"}};
    ASSERT_EQ(::mkdir(storeDir.c_str(), 0750), 0);
    ASSERT_TRUE(store.save(storeDir, error)) << error;
    ASSERT_EQ(azntest::startRuntime(dir.file("azn.conf"), {}, &detail), 0u) << detail;
    azn_creds_h_t creds = azntest::credentialFor("alice");
    int permission = -5;
    ASSERT_EQ(azn_decision_access_allowed(creds, "/Vortane/doc", "r", &permission), 0u);
    EXPECT_EQ(permission, AZN_C_PERMITTED);

    const std::string moved = dir.file("moved");
    // Renaming within the same temporary directory takes the store away whole and lets it be put
    // back unchanged.
    ASSERT_EQ(::rename(storeDir.c_str(), moved.c_str()), 0);
    EXPECT_NE(azn_policy_reload(), 0u);
    // The failed reload says why.
    const auto lastError = [] {
        // Stays null if the call yields no text, which then reads as an empty string. The text is
        // copied before it is released.
        azn_string_t text = nullptr;
        azn_policy_last_error(&text);
        std::string out = text != nullptr ? text : "";
        azn_release_string(&text);
        return out;
    };
    EXPECT_NE(lastError().find(storeDir + ": cannot open the policy store directory"), std::string::npos)
        << lastError();
    // Cleared so that the permission from before the rename cannot satisfy the check.
    permission = -5;
    ASSERT_EQ(azn_decision_access_allowed(creds, "/Vortane/doc", "r", &permission), 0u);
    EXPECT_EQ(permission, AZN_C_PERMITTED) << "the last good store still decides";
    ASSERT_EQ(::rename(moved.c_str(), storeDir.c_str()), 0);
    // Once the directory is back a reload succeeds again, so the earlier failure does not stick.
    EXPECT_EQ(azn_policy_reload(), 0u);
    azn_creds_delete(&creds);
    EXPECT_EQ(azn_shutdown(), 0u);
}

}  // namespace
