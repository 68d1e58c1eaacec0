// Replica sets, sessions and broadcasts through the client and the
// stand-in session management server: joins while the server is down, the
// callbacks, broadcast threads per replica and cluster, queued
// terminations, the session limit and identifiers already in use.
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvdsess_test_support.h"
#include "soap_test_pki.h"
#include "dvvuruz/DVWQLVReplicaMgr.h"
#include "dvvuruz/VUruzTypes.h"
#include "wds_msgs.h"
#include "wsi_msgs.h"

namespace {

using namespace dvdsess_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Members = std::vector<kvtest::VuruzServer::Member>;

class ReplicaSetTest : public ClientTest {
protected:
    void start(size_t members = 1, const std::vector<std::string>& sets = {"default"}) {
        server_ = std::make_unique<kvtest::VuruzServer>(DV_VURUZ_SERVICE_NS, Members(members), sets);
        ASSERT_TRUE(server_->started());
        std::vector<std::string> urls;
        for (size_t m = 0; m < members; ++m) urls.push_back(server_->url(m));
        config_ = std::make_unique<ClientConfig>(configText(urls));
    }
    void TearDown() override {
        ClientTest::TearDown();
        server_.reset();
    }

    dv_vuruz_rs_t join(dv_vuruz_client_t client, Recorder& recorder, const char* replica = "proxy-a",
                       const char* set = "default", unsigned long expected = 0) {
        dv_vuruz_rs_t rs = nullptr;
        const dv_vuruz_callbacks_t callbacks = recorder.callbacks();
        EXPECT_EQ(dv_vuruz_join_replica_set(client, replica, set, config_->config(), &callbacks, 600, &rs), expected);
        return rs;
    }

    std::string create(dv_vuruz_rs_t rs, DataList data, int limit = 0, unsigned long expected = 0) {
        char id[55] = "";
        unsigned int version = 9;
        int clear = 7;
        EXPECT_EQ(dv_vuruz_create_session(rs, data.list(), limit, id, nullptr, &version, &clear), expected);
        if (expected == 0) { EXPECT_EQ(version, 0u); }
        EXPECT_EQ(clear, 0);
        return id;
    }

    std::unique_ptr<kvtest::VuruzServer> server_;
    std::unique_ptr<ClientConfig> config_;
};

TEST_F(ReplicaSetTest, AJoinWhileTheServerIsDownSucceedsAndReportsOnceAPortIsUp) {
    start(2);
    server_->stopMember(0);
    server_->stopMember(1);
    Recorder recorder;
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client, recorder);
    ASSERT_NE(rs, nullptr);
    EXPECT_TRUE(object(rs)->joinPending());
    EXPECT_TRUE(recorder.available().empty());
    // Before any key came, pooled identifiers cannot be signed.
    char id[55] = "";
    unsigned int version = 0;
    DataList data = userSession("alice");
    EXPECT_EQ(dv_vuruz_create_session(rs, data.list(), 0, id, nullptr, &version, nullptr), QNFDS0306E);

    server_->startMember(1);
    ASSERT_TRUE(eventually([&] { return !recorder.available().empty(); }));
    EXPECT_THAT(recorder.available(), ElementsAre(1));
    EXPECT_FALSE(object(rs)->joinPending());
    EXPECT_EQ(server_->count("joinReplicaSet", 1), 1);
    create(rs, userSession("alice"));

    // A restart of the server: the next request finds the replica unknown
    // and joins again, as a fresh membership.
    recorder.clear();
    ASSERT_TRUE(server_->restart());
    ASSERT_TRUE(eventually([&] { return !recorder.available().empty(); }));
    EXPECT_THAT(recorder.available(), ElementsAre(1));
    // A recovery the server did not need: it still knew the replica.
    recorder.clear();
    ASSERT_TRUE(server_->inject("getRealmName", "result=0x38c5812e"));
    char* realm = nullptr;
    EXPECT_EQ(dv_vuruz_get_realm_name(rs, &realm), 0u);
    std::free(realm);
    ASSERT_TRUE(eventually([&] { return !recorder.available().empty(); }));
    EXPECT_THAT(recorder.available(), ElementsAre(0));
}

TEST_F(ReplicaSetTest, JoinFailuresLeaveNoReplicaSetClient) {
    start(1, {"default", "other"});
    Recorder recorder;
    dv_vuruz_client_t client = newClient();
    ASSERT_NE(join(client, recorder), nullptr);
    capture_->clear();
    EXPECT_EQ(join(client, recorder, "proxy-a", "default", QNFDS0301E), nullptr);
    EXPECT_EQ(countOf(QNFDS0319E), 1);
    EXPECT_THAT(capture_->textOf(QNFDS0319E),
                HasSubstr("attempted to join the replica set 'default' twice with the replica name 'proxy-a'"));
    EXPECT_EQ(join(client, recorder, "proxy-a", "missing", WMPSI0306E), nullptr);
    ASSERT_TRUE(server_->inject("joinReplicaSet", "result=0x38c58136"));
    EXPECT_EQ(join(client, recorder, "proxy-a", "other", QNFDS0301E), nullptr);
    // The first set is unaffected.
    EXPECT_EQ(server_->count("joinReplicaSet"), 3);
}

TEST_F(ReplicaSetTest, OneBroadcastThreadPerReplicaNameAndCluster) {
    start(1, {"default", "other"});
    Recorder recorder;
    dv_vuruz_client_t client = newClient();
    ASSERT_NE(join(client, recorder, "proxy-a", "default"), nullptr);
    ASSERT_NE(join(client, recorder, "proxy-a", "other"), nullptr);
    ASSERT_NE(join(client, recorder, "proxy-b", "default"), nullptr);
    EXPECT_EQ(object(client)->replicaManager("proxy-a")->threadCount(), 1);
    EXPECT_EQ(object(client)->replicaManager("proxy-b")->threadCount(), 1);
    ASSERT_TRUE(eventually([&] { return server_->maxHeld("proxy-a") == 1 && server_->maxHeld("proxy-b") == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server_->maxHeld("proxy-a"), 1);
    // With and without a server name, the instance identifiers.
    const std::string instance = object(client)->replicaManager("proxy-a")->getInstance();
    EXPECT_EQ(instance.size(), 36u + 1 + std::strlen("test-server"));
    EXPECT_EQ(instance.substr(36), ":test-server");
    // Shutting down tells the server once per thread.
    ASSERT_EQ(dv_vuruz_shutdown(&clients_.back()), 0u);
    clients_.pop_back();
    EXPECT_EQ(server_->count("replicaShutdown"), 2);
}

TEST_F(ReplicaSetTest, WithoutAServerNameTheInstanceIsTheBareUuid) {
    start();
    config_ = std::make_unique<ClientConfig>(configText({server_->url(0)}, 4, 2, "", "", ""));
    Recorder recorder;
    dv_vuruz_client_t client = newClient();
    ASSERT_NE(join(client, recorder), nullptr);
    const std::string instance = object(client)->replicaManager("proxy-a")->getInstance();
    EXPECT_EQ(instance.size(), 36u);
    EXPECT_EQ(instance[8], '-');
}

TEST_F(ReplicaSetTest, ChangesAndEndsByAnotherReplicaReachTheCallbacksButNotTheirOwn) {
    start();
    Recorder a, b;
    dv_vuruz_client_t clientA = newClient();
    dv_vuruz_client_t clientB = newClient();
    dv_vuruz_rs_t rsA = join(clientA, a, "proxy-a");
    dv_vuruz_rs_t rsB = join(clientB, b, "proxy-b");
    ASSERT_NE(rsA, nullptr);
    ASSERT_NE(rsB, nullptr);
    const std::string id = create(rsA, userSession("alice"));
    dv_vuruz_data_t data{};
    unsigned int version = 0;
    int depth = 0;
    ASSERT_EQ(dv_vuruz_get_session(rsB, id.c_str(), DV_VURUZ_RETRIEVE_LOCAL_SESSION, nullptr, &data, &version, &depth),
              0u);
    EXPECT_EQ(data.count, 3);
    dv_vuruz_free_session(&data);

    DataList change;
    change.add("com.bexolin.dv.vortane.last-status", "vortane", "0x38b9a41f");
    unsigned int newVersion = 0;
    char external[97];
    ASSERT_EQ(dv_vuruz_change_session(rsA, change.list(), id.c_str(), 0, 0, 0, external, &newVersion, &depth, nullptr),
              0u);
    EXPECT_EQ(newVersion, 1u);
    EXPECT_EQ(depth, 1);
    unsigned int fromExternal = 0;
    EXPECT_EQ(dv_vuruz_validate_session_id(rsB, external, 1, nullptr, &fromExternal, nullptr), 0u);
    EXPECT_EQ(fromExternal, 1u);
    ASSERT_TRUE(eventually([&] { return !b.changes().empty(); }));
    const Recorder::Change seen = b.changes().front();
    EXPECT_EQ(seen.id, id);
    EXPECT_EQ(seen.version, 1u);
    EXPECT_EQ(seen.depth, 1);
    EXPECT_THAT(seen.items, ElementsAre("com.bexolin.dv.vortane.last-status\tvortane\t0x38b9a41f"));

    ASSERT_EQ(dv_vuruz_terminate_session(rsA, id.c_str(), -1, 1, DV_VURUZ_REASON_USER_LOGOUT, &depth, &newVersion),
              0u);
    ASSERT_TRUE(eventually([&] { return !b.logouts().empty(); }));
    EXPECT_THAT(b.logouts(), ElementsAre(id));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(a.changes().empty());
    EXPECT_TRUE(a.logouts().empty());
    EXPECT_TRUE(server_->sessions().empty());
}

TEST_F(ReplicaSetTest, BroadcastEntriesForOtherSetsOrIncompleteAreIgnored) {
    start(1, {"default", "other"});
    Recorder recorder;
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client, recorder);
    ASSERT_NE(rs, nullptr);
    recorder.clear();
    auto text = [](const char* s) { return strdup(s); };
    auto update = [&](const char* set, const char* id, bool withInstance) {
        auto* u = new SessionUpdate();
        u->key = new SessionKey();
        u->key->replicaSet = set != nullptr ? text(set) : nullptr;
        u->key->sessionID = text(id);
        u->version = 2;
        u->stackDepth = 1;
        auto* item = new SessionData();
        item->dataClass = text("c");
        item->instance = withInstance ? text("i") : nullptr;
        item->value = text("v");
        u->data.m_Array = new SessionData*[1]{item};
        u->data.m_Size = 1;
        return u;
    };
    auto* reply = new GetUpdatesResponse();
    reply->updates.m_Array = new SessionUpdate*[4]{update("other", "id-other", true), update("default", "id-bad", false),
                                                   update(nullptr, "id-noset", true), update("default", "id-good", true)};
    reply->updates.m_Size = 4;
    auto* mine = new SessionKey{text("default"), text("ended")};
    auto* theirs = new SessionKey{text("other"), text("not-mine")};
    reply->terminations.m_Array = new SessionKey*[2]{theirs, mine};
    reply->terminations.m_Size = 2;
    EXPECT_EQ(object(rs)->processBroadcastEvents(reply), 0u);
    VUruz_Release(reply);
    ASSERT_EQ(recorder.changes().size(), 1u);
    EXPECT_EQ(recorder.changes().front().id, "id-good");
    EXPECT_THAT(recorder.logouts(), ElementsAre("ended"));
}

TEST_F(ReplicaSetTest, TerminationsQueuedWhileTheServerIsDownArriveOnceItIsBack) {
    start();
    Recorder recorder;
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client, recorder);
    ASSERT_NE(rs, nullptr);
    const std::string idle = create(rs, userSession("alice"));
    const std::string logout = create(rs, userSession("bob"));
    ASSERT_EQ(server_->sessions().size(), 2u);
    ASSERT_TRUE(server_->stopMember(0));
    // Idle time-outs never wait; a logout that reaches no server is queued.
    EXPECT_EQ(dv_vuruz_terminate_session(rs, idle.c_str(), 0, 0, DV_VURUZ_REASON_IDLE_TIMEOUT, nullptr, nullptr), 0u);
    EXPECT_EQ(dv_vuruz_terminate_session(rs, logout.c_str(), 0, 0, DV_VURUZ_REASON_USER_LOGOUT, nullptr, nullptr),
              QNFDS0312E);
    EXPECT_TRUE(eventually([&] { return object(rs)->queuedCalls() == 2; }));
    ASSERT_TRUE(server_->startMember(0));
    ASSERT_TRUE(eventually([&] { return server_->sessions().empty(); }));
    EXPECT_TRUE(eventually([&] { return object(rs)->queuedCalls() == 0; }));
}

TEST_F(ReplicaSetTest, ACreationOverTheLimitIsRefused) {
    start();
    Recorder recorder;
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client, recorder);
    ASSERT_NE(rs, nullptr);
    create(rs, userSession("alice"), 1);
    create(rs, userSession("alice"), 1, WMPSI0304W);
    create(rs, userSession("bob"), 1);
    // -1 displaces the user's other session.
    const std::string newest = create(rs, userSession("alice"), -1);
    const auto sessions = server_->sessions();
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions.count(newest), 1u);
}

TEST_F(ReplicaSetTest, APooledIdentifierInUseIsReplacedAtMostThreeTimes) {
    start();
    Recorder recorder;
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client, recorder);
    ASSERT_NE(rs, nullptr);
    ASSERT_TRUE(server_->inject("createSession", "result=0x38c58131", 2));
    const std::string made = create(rs, userSession("alice"));
    EXPECT_EQ(server_->count("createSession"), 3);
    EXPECT_EQ(server_->sessions().count(made), 1u);

    ASSERT_TRUE(server_->resetLog());
    ASSERT_TRUE(server_->inject("createSession", "result=0x38c58131", 5));
    create(rs, userSession("bob"), 0, QNFDS0317I);
    EXPECT_EQ(server_->count("createSession"), 3);
    // Nothing is logged for an identifier in use.
    EXPECT_EQ(countOf(QNFDS0309E), 0);

    // The caller's own identifier is sent once.
    ASSERT_TRUE(server_->resetLog());
    char id[55] = "OwnIdentifierOfTheCaller";
    unsigned int version = 0;
    DataList data = userSession("carol");
    EXPECT_EQ(dv_vuruz_create_session(rs, data.list(), 0, id, nullptr, &version, nullptr), QNFDS0317I);
    EXPECT_EQ(server_->count("createSession"), 1);
    ASSERT_TRUE(server_->post("/clear-injections"));
}

TEST_F(ReplicaSetTest, ACreationThatReachedNoServerIsTerminatedLater) {
    start();
    Recorder recorder;
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client, recorder);
    ASSERT_NE(rs, nullptr);
    // More drops than attempts: the transport may send a request again on a
    // fresh connection by itself.
    ASSERT_TRUE(server_->inject("createSession", "drop=1", 8));
    char id[55] = "";
    unsigned int version = 0;
    DataList data = userSession("alice");
    EXPECT_EQ(dv_vuruz_create_session(rs, data.list(), 0, id, nullptr, &version, nullptr), QNFDS0312E);
    ASSERT_TRUE(server_->post("/clear-injections"));
    EXPECT_EQ(std::strlen(id), 52u);
    ASSERT_TRUE(eventually([&] { return server_->count("terminateSession") == 1; }));
    const kvtest::VuruzServer::Request r = server_->requests("terminateSession").front();
    EXPECT_THAT(r.body, HasSubstr(std::string(":sessionID>") + id + "<"));
    EXPECT_THAT(r.body, HasSubstr(":level>0<"));
    EXPECT_THAT(r.body, HasSubstr(":reason>952467606<"));
}

TEST_F(ReplicaSetTest, ImpersonationLevelsArePushedAndPopped) {
    start();
    Recorder recorder;
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client, recorder);
    ASSERT_NE(rs, nullptr);
    const std::string id = create(rs, userSession("alice"));
    DataList pushed = userSession("bob");
    unsigned int version = 0;
    int depth = 0;
    ASSERT_EQ(dv_vuruz_change_session(rs, pushed.list(), id.c_str(), 0, 1, 0, nullptr, &version, &depth, nullptr), 0u);
    EXPECT_EQ(depth, 2);
    // An out-of-date version is refused (and logged).
    DataList stale;
    stale.add("c", "i", "v");
    EXPECT_EQ(dv_vuruz_change_session(rs, stale.list(), id.c_str(), 0, 0, 0, nullptr, &version, &depth, nullptr),
              WMPSI0309W);
    ASSERT_EQ(dv_vuruz_terminate_session(rs, id.c_str(), -1, 1, DV_VURUZ_REASON_USER_LOGOUT, &depth, &version), 0u);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(server_->session(id)["com.bexolin.dv.qx.user-name\tqlv"], "alice");
}

TEST_F(ReplicaSetTest, AnHttpsMemberThatAsksForTheClientCertificateServes) {
    const soaptest::SoapPki& pki = soaptest::SoapPki::get();
    ASSERT_TRUE(pki.ok()) << pki.error();
    kvtest::VuruzServer::Member tls{pki.path("server.pem"), pki.path("server.key"), pki.path("ca.pem")};
    server_ = std::make_unique<kvtest::VuruzServer>(DV_VURUZ_SERVICE_NS, Members{tls});
    ASSERT_TRUE(server_->started());
    config_ = std::make_unique<ClientConfig>(configText(
        {server_->url(0)}, 4, 2,
        "ssl-keyfile = " + pki.db() + "\nssl-keyfile-stash = " + pki.stash() + "\nssl-keyfile-label = client\n"));
    Recorder recorder;
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client, recorder);
    ASSERT_NE(rs, nullptr);
    EXPECT_THAT(recorder.available(), ElementsAre(1));
    const std::string id = create(rs, userSession("alice"));
    EXPECT_EQ(server_->sessions().count(id), 1u);
}

}  // namespace
