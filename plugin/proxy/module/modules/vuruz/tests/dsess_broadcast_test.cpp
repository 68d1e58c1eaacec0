// What another server of the replica set does reaches this one through the
// session server's broadcasts: a change with the next version and depth is
// applied in place, one that skips a version or changes the depth makes the
// local copy stale (fetched again by the next request), an end removes the
// session from the local cache. The session's own end by idle time-out is
// reported to the server.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "dsess_world.h"
#include "kv/kv_trace.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_data.h"
#include "zkn/module/zkn_session_data_mgr.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_all_traces.h"
#include "zkn_distributed_session_data.h"
#include "zkn_dsess_trace.h"

namespace {

using dsesstest::kCookie;
using zkntest::Answer;
using zkntest::Browser;

class DSessBroadcasts : public dsesstest::DSessWorld {
protected:
    void logInAndSettle(Browser& b) {
        logIn(b);
        ASSERT_TRUE(served(b.get("/closed/a.html")));
        id = sessionOf(b.cookie(kCookie));
        ASSERT_FALSE(id.empty());
    }
    unsigned int serverVersion() {
        const std::string info = server->sessions("www")[id];
        return static_cast<unsigned int>(strtoul(info.c_str(), nullptr, 10));
    }
    /* The other server changes the session (pushing a level with push). */
    void changeElsewhere(dsesstest::OtherReplica& other, bool push = false) {
        char className[] = "com.bexolin.dv.test.note", instance[] = "test", value[] = "changed elsewhere";
        dv_vuruz_data_item_t item{className, instance, 0, -1, value};
        dv_vuruz_data_t list{1, &item};
        char external[DV_VURUZ_EXTERNAL_ID_SIZE] = "";
        unsigned int version = 0;
        int depth = 0, present = 0;
        ASSERT_EQ(dv_vuruz_change_session(other.rs(), &list, id.c_str(), serverVersion(), push ? 1 : 0, 0, external,
                                          &version, &depth, &present),
                  0u);
    }
    /* This server's copy of the session: its distributed-session item. */
    ZKNDistributedSessionData* localItem(ZKNSession** held) {
        ZKNSession* session = nullptr;
        ZKNDistributedSessionData* found = nullptr;
        for (unsigned long st = ZKNSession::getFirstSession(&session, false); st == 0 && found == nullptr;
             st = ZKNSession::getNextSession(&session)) {
            ZKNSessionDataMgr* data = session->dataMgr();
            for (int k = 0; data != nullptr && k < data->elementCount(); ++k) {
                ZKNSessionData* object = data->getDataObj(k);
                if (object != nullptr && object->getTypeName().equals(ZKNDistributedSessionData::m_type)) {
                    found = static_cast<ZKNDistributedSessionData*>(object);
                    session->takeReference();
                    *held = session;
                    break;
                }
            }
        }
        ZKNSession::iteratorDone();
        if (found != nullptr) (*held)->lock(false);
        return found;
    }

    std::string id;
};

TEST_F(DSessBroadcasts, TheNextVersionIsAppliedInPlace) {
    ASSERT_EQ(start(), 0u);
    Browser b(world->handler);
    ASSERT_NO_FATAL_FAILURE(logInAndSettle(b));
    dsesstest::OtherReplica other(*server, world->road.dir);
    ASSERT_TRUE(other.joined());
    const std::string before = b.cookie(kCookie);
    const int gets = server->count("getSession");
    ASSERT_NO_FATAL_FAILURE(changeElsewhere(other));
    // The local copy takes the new version: the cookie (of the old one) is
    // reissued, nothing is fetched.
    EXPECT_TRUE(dsesstest::eventually([&] {
        const Answer a = b.get("/closed/a.html");
        return served(a) && b.cookie(kCookie) != before;
    })) << "the broadcast did not arrive";
    EXPECT_EQ(server->count("getSession"), gets);
}

TEST_F(DSessBroadcasts, ASkippedVersionOrAnotherDepthIsFetchedAgain) {
    for (const bool push : {false, true}) {
        ASSERT_EQ(start(), 0u);
        Browser b(world->handler);
        ASSERT_NO_FATAL_FAILURE(logInAndSettle(b));
        dsesstest::OtherReplica other(*server, world->road.dir);
        ASSERT_TRUE(other.joined());
        if (!push) {
            // A change this server applies, then one it misses: its copy is
            // a version behind when the next broadcast comes.
            const std::string before = b.cookie(kCookie);
            ASSERT_NO_FATAL_FAILURE(changeElsewhere(other));
            ASSERT_TRUE(dsesstest::eventually([&] { return served(b.get("/closed/a.html")) && b.cookie(kCookie) != before; }));
            ZKNSession* session = nullptr;
            ZKNDistributedSessionData* item = localItem(&session);
            ASSERT_NE(item, nullptr);
            ASSERT_EQ(item->version(), 1u);
            item->setVersion(0);
            session->unlock();
        }
        const int gets = server->count("getSession");
        ASSERT_NO_FATAL_FAILURE(changeElsewhere(other, push));
        EXPECT_TRUE(dsesstest::eventually([&] {
            b.get("/closed/a.html");
            return server->count("getSession") > gets;
        })) << (push ? "pushed" : "skipped");
        EXPECT_TRUE(served(b.get("/closed/a.html")));
        world.reset();
        server = std::make_unique<kvtest::VuruzServer>(dsesstest::kNs, std::vector<kvtest::VuruzServer::Member>(1),
                                                       std::vector<std::string>{"www"});
    }
}

// The server lost while this server fetches its copy of a session again
// (as after a broadcast it missed): the request is answered 503 and the
// copy is kept, so once the server answers the session serves again instead
// of being taken for a new, unauthenticated one.
TEST_F(DSessBroadcasts, AFetchTheServerDropsKeepsTheLocalCopy) {
    ASSERT_EQ(start(), 0u);
    Browser b(world->handler);
    ASSERT_NO_FATAL_FAILURE(logInAndSettle(b));
    ZKNSession* session = nullptr;
    ZKNDistributedSessionData* item = localItem(&session);
    ASSERT_NE(item, nullptr);
    item->setForceRetrieval(true);
    session->unlock();
    const int gets = server->count("getSession");
    ASSERT_TRUE(server->inject("getSession", "drop=1", 5));
    const Answer during = b.get("/closed/a.html");
    EXPECT_GT(server->count("getSession"), gets) << "nothing was fetched";
    EXPECT_TRUE(during.has(std::to_string(zkn_rsp_set_response_code) + " 503")) << during.body;
    EXPECT_TRUE(dsesstest::eventually([&] { return served(b.get("/closed/a.html")); }, 60))
        << b.get("/closed/a.html").body;
}

TEST_F(DSessBroadcasts, AnEndElsewhereRemovesTheLocalCopy) {
    ASSERT_EQ(start(), 0u);
    Browser b(world->handler);
    ASSERT_NO_FATAL_FAILURE(logInAndSettle(b));
    dsesstest::OtherReplica other(*server, world->road.dir);
    ASSERT_TRUE(other.joined());
    ASSERT_EQ(dv_vuruz_terminate_session(other.rs(), id.c_str(), -1, serverVersion(), DV_VURUZ_REASON_USER_LOGOUT,
                                         nullptr, nullptr),
              0u);
    EXPECT_TRUE(dsesstest::eventually([&] { return asksForLogin(b.get("/closed/a.html")); }));
}

// The server's identifier of a session names it to the server without the
// cookie: at the highest trace level a login, a change and an end
// elsewhere show only the identifier's digest.
TEST_F(DSessBroadcasts, TracesShowTheServersSessionIdentifierOnlyAsItsDigest) {
    setenv("KV_TRACE_LEVELS", "*=9", 1);
    zkntest::AllTraces traces;
    ASSERT_EQ(start(), 0u);
    // A component registered by an earlier test of the program keeps the
    // level it had then.
    for (const char* component : {"kvsarnik.module.vuruz", "kvweb.vuruz.client"})
        ASSERT_EQ(kv_trace_set_level_by_name(component, 9), 0u) << component;
    Browser b(world->handler);
    ASSERT_NO_FATAL_FAILURE(logInAndSettle(b));
    dsesstest::OtherReplica other(*server, world->road.dir);
    ASSERT_TRUE(other.joined());
    const std::string before = b.cookie(kCookie);
    ASSERT_NO_FATAL_FAILURE(changeElsewhere(other));
    EXPECT_TRUE(dsesstest::eventually([&] { return served(b.get("/closed/a.html")) && b.cookie(kCookie) != before; }));
    ASSERT_EQ(dv_vuruz_terminate_session(other.rs(), id.c_str(), -1, serverVersion(), DV_VURUZ_REASON_USER_LOGOUT,
                                         nullptr, nullptr),
              0u);
    EXPECT_TRUE(dsesstest::eventually([&] { return asksForLogin(b.get("/closed/a.html")); }));
    const std::string all = traces.text();
    unsetenv("KV_TRACE_LEVELS");
    const size_t at = all.find(id);
    EXPECT_EQ(at, std::string::npos) << all.substr(all.rfind('\n', at) + 1, 300);
    EXPECT_NE(all.find("changed session cb for " + dsessTraced(id.c_str())), std::string::npos)
        << "the digest names the session";
    EXPECT_NE(all.find("logoutCB for " + dsessTraced(id.c_str())), std::string::npos);
}

// A session ended by its idle time-out here is reported to the server as
// idle, not ended.
TEST_F(DSessBroadcasts, AnIdleTimeOutIsReported) {
    ASSERT_EQ(start("inactive-timeout = 2\n"), 0u);
    Browser b(world->handler);
    ASSERT_NO_FATAL_FAILURE(logInAndSettle(b));
    EXPECT_TRUE(dsesstest::eventually([&] { return server->count("idleTimeout") > 0; }, 30));
    EXPECT_EQ(server->count("terminateSession"), 0);
}

}  // namespace
