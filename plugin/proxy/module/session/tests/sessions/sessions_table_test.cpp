// Session locking and reference counting, the identifier table (look-ups,
// the single walk, identifiers and annotated identifiers) and the session
// reference.
#include <string.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kv/kv_audit.h"

#include "pic_msgs.h"
#include "sessions_fixture.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_lw_lock.h"

// Exercises sessions made by the shared SessionWorld: reference counts under locking, identifiers
// and look-ups, the single table walk, expiry times, termination and the audit record written at
// deletion. Tests create their sessions and mostly end them with deleteMe(), while ZKNSessionRef
// covers release and destruction. Some replace entries of ZKNSession::testHooks(), shared state
// that TearDown resets, to force a lock time-out or choose the random bytes. Holder supplies the
// second thread that contention needs. Other tests' sessions may remain in the table, so checks
// look at their own sessions, compare counts, or skip.
int zkn_session_table_entries();

namespace {

using zkntest::SessionWorld;

std::string text(const ZKNStringRef& r) { return std::string(r.getData(), static_cast<size_t>(r.getLen())); }

// Asking for the identifier makes one if the session has none and enters the session in the table,
// so tests also call this just to make a session findable.
std::string idOf(ZKNSession* s) {
    ZKNStringRef id;
    EXPECT_EQ(s->getSessionID(&id), 0u);
    return text(id);
}

/* Another request holding a session's lock until released. */
class Holder {
public:
    // Returns only once the thread holds the lock and its reference, so a test can count on a
    // reference count of 1 and on contention from the next line on. release() must run before the
    // Holder goes out of scope, because destroying a joinable std::thread ends the process.
    explicit Holder(ZKNSession* s) : thread_([this, s] {
        s->lock(true);
        held_ = true;
        while (!release_) std::this_thread::yield();
        s->unlock();
    }) {
        while (!held_) std::this_thread::yield();
    }
    // After the join the thread's unlock() has finished, so its reference is back and the caller
    // may check the count or delete the session.
    void release() {
        release_ = true;
        thread_.join();
    }

private:
    // Declared before thread_, since members are initialised in declaration order and the thread
    // uses both flags as soon as it starts.
    std::atomic<bool> held_{false}, release_{false};
    std::thread thread_;
};

class Sessions : public testing::Test {
protected:
    void SetUp() override { world_ = &SessionWorld::get(); }
    // Runs even when an ASSERT leaves a test early, so a failing hook does not leak into the next
    // test.
    void TearDown() override { ZKNSession::testHooks() = ZKNSession::TestHooks{}; }
    SessionWorld* world_;
};

TEST_F(Sessions, NewSessionState) {
    ZKNSession* s = world_->make();
    EXPECT_TRUE(s->isUnauthCred());
    EXPECT_EQ(s->getCredential(), 0);
    EXPECT_EQ(s->isProxy(), ZKNSession::kUndetermined);
    EXPECT_TRUE(s->isInitialAuthentication());
    EXPECT_TRUE(s->canBeTerminated());
    EXPECT_FALSE(s->useConcurrentSessPolicy());
    EXPECT_EQ(s->qop(), -1);
    EXPECT_EQ(text(*s->userName()), "Unauthenticated");
    EXPECT_FALSE(s->needsStoring());
    EXPECT_EQ(s->getRefCnt(), 0);
    s->deleteMe();
}

TEST_F(Sessions, LockTakesAndUnlockGivesBackOneReference) {
    ZKNSession* s = world_->make();
    ASSERT_EQ(s->lock(true), 0u);
    EXPECT_EQ(s->getRefCnt(), 1);
    EXPECT_EQ(s->lock(true), 0u) << "re-entrant for its holder";
    EXPECT_EQ(s->getRefCnt(), 2);
    EXPECT_EQ(s->unlock(), 0u);
    EXPECT_EQ(s->getRefCnt(), 1);
    s->setLifetimeTimeout(1000);
    s->setIdleTimeout(100);
    // lock(false) renews the expiry but adds no reference, so the count stays at 1.
    EXPECT_EQ(s->lock(false), 0u);
    EXPECT_EQ(s->getRefCnt(), 1);
    // The idle expiry, 100 seconds after the lock, is earlier than the lifetime of 1000 and is the
    // one returned. Asking for 99 leaves room for the clock to tick once between the lock and this
    // line.
    EXPECT_GE(s->getExpirationTime(), world_->now() + 99) << "locking renews the idle expiry";
    s->unlock();
    s->deleteMe();
}

TEST_F(Sessions, LockWaitPastItsLimitFailsAndKeepsTheReference) {
    ZKNSession* s = world_->make();
    Holder holder(s);
    // The thirty seconds pass at once.
    ZKNSession::testHooks().lockWait = [](ZKNSession*) -> uint32_t { return DVZIC0329I; };
    // lock(true) takes its reference before it waits and keeps it on failure. The hook is
    // consulted because another thread holds the lock.
    EXPECT_EQ(s->lock(true), DVZIC0329I);
    EXPECT_EQ(s->getRefCnt(), 2) << "the holder's and the failed locker's";
    // This thread does not own the lock, so the reference goes back through dropReference() and
    // not through unlock().
    s->dropReference();
    holder.release();
    EXPECT_EQ(s->getRefCnt(), 0);
    s->deleteMe();
}

TEST_F(Sessions, IdentifiersAreRandomUriSafeAndEndInPadding) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        ZKNSession* s = world_->make(false);
        std::string id = idOf(s);
        ASSERT_EQ(id.size(), 24u);
        // Sixteen random bytes are 128 bits: 22 characters of six bits, the last carrying two real
        // bits, and two padding characters to reach 24.
        EXPECT_EQ(id.substr(22), "==");
        EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"), 22u);
        EXPECT_TRUE(seen.insert(id).second) << id;
        s->deleteMe();
    }
}

TEST_F(Sessions, IdentifierFromTheRandomSourceAndItsFailure) {
    ZKNSession::testHooks().randomBytes = [](unsigned char* out) -> uint32_t {
        for (int i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(0xFF);
        return 0;
    };
    ZKNSession* s = world_->make(false);
    // With every bit set, 21 characters take six ones each, value 63, written as '-'. The two bits
    // left over are filled with zeros to 110000, which is 48, the letter 'w'.
    EXPECT_EQ(idOf(s), "---------------------w==");
    s->deleteMe();
    ZKNSession::testHooks().randomBytes = [](unsigned char*) -> uint32_t { return DVZIC0012E; };
    s = world_->make(false);
    ZKNStringRef id;
    EXPECT_EQ(s->getSessionID(&id), DVZIC0012E);
    // setStored(true) makes an identifier for a session without one, so it passes on the same
    // failure.
    EXPECT_EQ(s->setStored(true), DVZIC0012E);
    ZKNSession::testHooks() = ZKNSession::TestHooks{};
    s->deleteMe();
}

TEST_F(Sessions, AnnotatedIdentifierFollowsTheIdentifier) {
    ZKNSession* s = world_->make(false);
    ZKNStringRef annotated;
    ASSERT_EQ(s->getAnnotatedSessionID(&annotated), 0u);
    // No authorization server name is configured in tests.
    EXPECT_EQ(text(annotated), "_" + idOf(s));
    ZKNStringRef fresh("given-by-a-module");
    // Replacing the identifier has to renew the annotated form already handed out and the table
    // entry, which the look-up below checks.
    ASSERT_EQ(s->setSessionID(&fresh), 0u);
    ASSERT_EQ(s->getAnnotatedSessionID(&annotated), 0u);
    EXPECT_EQ(text(annotated), "_given-by-a-module");
    ZKNSession* found = nullptr;
    ASSERT_EQ(ZKNSession::locateSession(ZKNStringRef("given-by-a-module"), &found), 0u);
    EXPECT_EQ(found, s);
    // A successful look-up returns the session locked and referenced; one unlock() gives back
    // both.
    found->unlock();
    s->deleteMe();
}

TEST_F(Sessions, LocateFindsLocksAndReferences) {
    ZKNSession* s = world_->make(false);
    const std::string id = idOf(s);
    ZKNSession* out = reinterpret_cast<ZKNSession*>(0x1);
    ASSERT_EQ(ZKNSession::locateSession(ZKNStringRef(id.c_str()), &out), 0u);
    EXPECT_EQ(out, s);
    EXPECT_EQ(s->getRefCnt(), 1);
    {
        ZKNSessionRef ref;
        ref.setSession(out);
        ref.setSession(out);  // the same session again changes nothing
        // The reference object takes over the lock and reference from the look-up and adds none of
        // its own. It gives them back at the end of this block, hence the 0 after it.
        EXPECT_EQ(s->getRefCnt(), 1);
    }
    EXPECT_EQ(s->getRefCnt(), 0);
    // An invalid non-null pointer shows that a failed look-up really writes nullptr and does not
    // just leave the argument alone.
    out = reinterpret_cast<ZKNSession*>(0x1);
    EXPECT_EQ(ZKNSession::locateSession(ZKNStringRef("no-such-session"), &out), DVZIC0384E);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(s->removeFromSessionTable(), 0u);
    EXPECT_EQ(ZKNSession::locateSession(ZKNStringRef(id.c_str()), &out), DVZIC0384E);
    ZKNSession* without = world_->make(false);
    const int before = zkn_session_table_entries();
    // A session that was never asked for its identifier is not in the table; removing it succeeds
    // and changes nothing.
    EXPECT_EQ(without->removeFromSessionTable(), 0u);
    EXPECT_EQ(zkn_session_table_entries(), before);
    without->deleteMe();
    s->deleteMe();
}

TEST_F(Sessions, LocateThatCannotLockGivesItsReferenceBack) {
    ZKNSession* s = world_->make(false);
    const std::string id = idOf(s);
    Holder holder(s);
    ZKNSession::testHooks().lockWait = [](ZKNSession*) -> uint32_t { return DVZIC0329I; };
    ZKNSession* out = nullptr;
    // The look-up references the session before trying its lock, taking the count from 1 to 2, and
    // must return to 1 when the lock cannot be had.
    EXPECT_EQ(ZKNSession::locateSession(ZKNStringRef(id.c_str()), &out), DVZIC0329I);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(s->getRefCnt(), 1) << "only the holder's";
    holder.release();
    s->deleteMe();
}

TEST_F(Sessions, DestroyedSessionGoesWithTheLastReferenceOfAWaiter) {
    ZKNSession* s = world_->make(false);
    const std::string id = idOf(s);
    ZKNSessionRef ref;
    ASSERT_EQ(s->lock(true), 0u);
    ref.setSession(s);
    std::atomic<bool> searching{false};
    uint32_t waiterStatus = 1;
    ZKNSession* waiterGot = reinterpret_cast<ZKNSession*>(0x1);
    std::thread waiter([&] {
        searching = true;
        waiterStatus = ZKNSession::locateSession(ZKNStringRef(id.c_str()), &waiterGot);
    });
    while (!searching) std::this_thread::yield();
    // Let the waiter find the session and wait for its lock, if it can.
    for (int i = 0; i < 200 && s->getRefCnt() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int ended = world_->ended;
    // Two orders are possible here. If the waiter already has a reference, the session outlives
    // this call and goes when the waiter gives its reference up; if not, the waiter finds no
    // entry. Both must give DVZIC0384E, so the test does not depend on the bounded wait above
    // having succeeded.
    ref.destroySession();
    EXPECT_EQ(ref.getSession(), nullptr);
    ref.releaseSession();  // nothing left to release
    waiter.join();
    EXPECT_EQ(waiterStatus, DVZIC0384E);
    EXPECT_EQ(waiterGot, nullptr);
    // Read after the join, because the waiter's thread may be the one that deletes the session.
    EXPECT_EQ(world_->ended, ended + 1) << "deleted exactly once";
    ZKNSession* out = nullptr;
    EXPECT_EQ(ZKNSession::locateSession(ZKNStringRef(id.c_str()), &out), DVZIC0384E);
}

TEST_F(Sessions, OneWalkVisitsEverySessionOnce) {
    ZKNSession* probe = nullptr;
    if (ZKNSession::getFirstSession(&probe, false) == 0 || probe != nullptr) {
        // Sessions of other tests may still be in the table: count them.
    }
    // getFirstSession() keeps the table held even if it finds nothing, so the walk is closed
    // whatever the probe returned; otherwise the identifiers made below would wait.
    ZKNSession::iteratorDone();
    std::set<ZKNSession*> mine;
    for (int i = 0; i < 50; ++i) {
        ZKNSession* s = world_->make(false);
        idOf(s);
        mine.insert(s);
    }
    std::set<ZKNSession*> visited;
    ZKNSession* s = nullptr;
    uint32_t rc = ZKNSession::getFirstSession(&s, false);
    while (rc == 0) {
        EXPECT_TRUE(visited.insert(s).second);
        rc = ZKNSession::getNextSession(&s);
    }
    EXPECT_EQ(rc, DVZIC0002E);
    EXPECT_EQ(ZKNSession::getNextSession(&s), DVZIC0002E) << "and again past the end";
    EXPECT_EQ(s, nullptr);
    // While the walk holds the table, a new identifier waits.
    std::atomic<bool> entered{false};
    ZKNSession* late = world_->make(false);
    std::thread writer([&] {
        idOf(late);
        entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Entering a new identifier needs the table, which the walk keeps past its end until
    // iteratorDone().
    EXPECT_FALSE(entered);
    ZKNSession::iteratorDone();
    writer.join();
    EXPECT_TRUE(entered);
    for (ZKNSession* m : mine) EXPECT_EQ(visited.count(m), 1u);
    // Deletion comes after iteratorDone() because the destructor of a session with an identifier
    // takes it out of the table.
    for (ZKNSession* m : mine) m->deleteMe();
    late->deleteMe();
}

TEST_F(Sessions, EmptyWalkStillHoldsTheTable) {
    // With no other session left in the table the walk starts empty.
    if (zkn_session_table_entries() != 0) GTEST_SKIP() << "sessions of other tests remain";
    ZKNSession* s = reinterpret_cast<ZKNSession*>(0x1);
    EXPECT_EQ(ZKNSession::getFirstSession(&s, true), DVZIC0002E);
    EXPECT_EQ(s, nullptr);
    // A walk that found nothing still has to be closed like any other.
    EXPECT_EQ(ZKNSession::iteratorDone(), 0u);
}

TEST_F(Sessions, IdentifierExchangeOfAClone) {
    ZKNSession* a = world_->make(false);
    ZKNSession* b = world_->make(false);
    const std::string idA = idOf(a), idB = idOf(b);
    // The arguments leave the extra data objects where they are and exchange the identifiers, so
    // a's old identifier must now lead to b and b's to a.
    ASSERT_EQ(a->clone(b, false, true), 0u);
    ZKNSession* out = nullptr;
    ASSERT_EQ(ZKNSession::locateSession(ZKNStringRef(idA.c_str()), &out), 0u);
    EXPECT_EQ(out, b);
    out->unlock();
    ASSERT_EQ(ZKNSession::locateSession(ZKNStringRef(idB.c_str()), &out), 0u);
    EXPECT_EQ(out, a);
    out->unlock();
    a->deleteMe();
    b->deleteMe();
}

TEST_F(Sessions, TimeOutsAndExpiry) {
    ZKNSession* s = world_->make(false);
    const long now = world_->now();
    s->setLifetimeTimeout(100);
    EXPECT_EQ(s->getExpirationTime(), s->getLifetimeExpirationTime()) << "no idle time-out";
    s->setIdleTimeout(10);
    // The session was not locked before, so its idle expiry is still 0 and the first time-out
    // counts from now: now + 10 comes before the lifetime's now + 100.
    EXPECT_EQ(s->getExpirationTime(), now + 10);
    s->setIdleTimeout(50);  // the expiry stays until the next lock
    EXPECT_EQ(s->getExpirationTime(), now + 10);
    s->setReauthGrace(1000);
    // The grace counts from now and only extends: now + 1000 is later than now + 100, so it
    // replaces it.
    EXPECT_EQ(s->getLifetimeExpirationTime(), now + 1000);
    s->setReauthGrace(5000);
    EXPECT_EQ(s->getLifetimeExpirationTime(), now + 1000) << "once per session";
    s->deleteMe();
}

TEST_F(Sessions, TerminateOnceAndItsEvents) {
    ZKNSession* s = world_->make();
    int events = world_->terminatedEvents;
    s->setCanBeTerminated(false);
    EXPECT_FALSE(s->terminate(true));
    EXPECT_FALSE(s->terminated());
    s->setCanBeTerminated(true);
    EXPECT_TRUE(s->terminate(true));
    // The second call reports that the session was already terminated but still sends its event,
    // which is why two events are expected.
    EXPECT_FALSE(s->terminate(true));
    EXPECT_EQ(world_->terminatedEvents, events + 2);
    EXPECT_EQ(s->getTermReason(), ZKNSession::termByAdmin);
    ZKNSession* out = world_->make();
    out->setTermReason(ZKNSession::termUserLoggedOut);
    out->terminate(true);
    // The administrator's reason is only a default; one set beforehand stays.
    EXPECT_EQ(out->getTermReason(), ZKNSession::termUserLoggedOut);
    // Deregistration only compares the pointer, so the world's address can serve as the module.
    // The second call finds no entry left.
    EXPECT_EQ(out->deregisterFromEvents(reinterpret_cast<ZKNModuleIF*>(world_)), 0u);
    EXPECT_EQ(out->deregisterFromEvents(reinterpret_cast<ZKNModuleIF*>(world_)), DVZIC0002E);
    out->deleteMe();
    s->deleteMe();
}

TEST_F(Sessions, EndOfSessionRecordNamesItsReason) {
    char pattern[] = "/tmp/zkn_sesaudit_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    setenv("KV_AUDIT_DIR", dir.c_str(), 1);
    unsigned long status = 1;
    kv_audit_sink_t* sink = DVAuditAttachSink2("sessions", 0, 0, nullptr, "test", &status);
    ASSERT_NE(sink, nullptr) << std::hex << status;
    // From here until it is set back to null, each session deleted below writes one record.
    world_->sink = sink;
    struct Case {
        int reason;
        const char* text;
    } cases[] = {{ZKNSession::termApplication, "application specific"},
                 {ZKNSession::termIdleTimeout, "idleTimeout"},
                 {ZKNSession::termByAdmin, "sessionTerminatedByAdmin"},
                 {ZKNSession::termUserLoggedOut, "userLoggedOut"},
                 {ZKNSession::termReauthLockout, "reauthLockout"},
                 {ZKNSession::termDisplaced, "sessionDisplaced"},
                 {ZKNSession::termExpired, "sessionExpired"},
                 {ZKNSession::termServerShutdown, "serverShutdown"},
                 {42, "application specific"}};
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        ZKNSession* s = world_->make(false);
        s->setTermReason(c.reason);
        // Only the idle case asks for its identifier beforehand; the others have one made while
        // their record is written.
        ids.push_back(c.reason == ZKNSession::termIdleTimeout ? idOf(s) : std::string());
        s->deleteMe();
    }
    world_->sink = nullptr;
    // Detached before the log is read, so that nothing more is written to it meanwhile.
    DVAuditDetachSink(sink, &status);
    unsetenv("KV_AUDIT_DIR");
    std::ifstream in(dir + "/sessions.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One record per deletion, in the order of the cases, which lets the loop below match them by
    // index.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_NE(lines[i].find(std::string("\"dvtrc termreason\":\"") + cases[i].text + "\""), std::string::npos);
        EXPECT_NE(lines[i].find("\"dvtrc resource\":\"3\""), std::string::npos);
        EXPECT_NE(lines[i].find("\"dvtrc logintime\""), std::string::npos);
        EXPECT_NE(lines[i].find("\"dvtrc sessionid\":\"_"), std::string::npos) << "an identifier even when none was made";
        if (!ids[i].empty()) {
            EXPECT_NE(lines[i].find("_" + ids[i]), std::string::npos);
        }
    }
    (void)!system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
