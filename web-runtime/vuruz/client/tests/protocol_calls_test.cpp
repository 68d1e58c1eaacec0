// The session client's requests and the answers it takes from the
// stand-in session management server: every operation's envelope, the
// mapping of the server's results, recovery, faults and missing answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvdsess_test_support.h"
#include "dvvuruz/DVWQLVClient.h"
#include "wds_msgs.h"
#include "wsi_msgs.h"
#include "wwa_msgs.h"

namespace {

using namespace dvdsess_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ProtocolTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        server_ = std::make_unique<kvtest::VuruzServer>(DV_VURUZ_SERVICE_NS, std::vector<kvtest::VuruzServer::Member>(1));
        ASSERT_TRUE(server_->started());
        config_ = std::make_unique<ClientConfig>(configText({server_->url(0)}));
    }
    void TearDown() override {
        ClientTest::TearDown();
        server_.reset();
    }

    dv_vuruz_rs_t join(dv_vuruz_client_t client, const char* replica = "proxy-a") {
        dv_vuruz_rs_t rs = nullptr;
        const dv_vuruz_callbacks_t callbacks = recorder_.callbacks();
        EXPECT_EQ(dv_vuruz_join_replica_set(client, replica, "default", config_->config(), &callbacks, 600, &rs), 0u);
        return rs;
    }

    std::unique_ptr<kvtest::VuruzServer> server_;
    std::unique_ptr<ClientConfig> config_;
    Recorder recorder_;
};

TEST_F(ProtocolTest, EveryOperationSendsItsParametersInOrderWithItsSoapAction) {
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client);
    ASSERT_NE(rs, nullptr);
    DataList data = userSession("alice");
    char id[55] = "";
    char external[97] = "";
    unsigned int version = 9;
    int clear = 0;
    ASSERT_EQ(dv_vuruz_create_session(rs, data.list(), 0, id, external, &version, &clear), 0u);
    dv_vuruz_data_t got{};
    unsigned int gotVersion = 0;
    int depth = 0;
    ASSERT_EQ(dv_vuruz_get_session(rs, id, DV_VURUZ_RETRIEVE_LOCAL_SESSION, nullptr, &got, &gotVersion, &depth), 0u);
    dv_vuruz_free_session(&got);
    DataList change;
    change.add("com.bexolin.dv.vortane.last-status", "vortane", "0x0");
    unsigned int newVersion = 0;
    ASSERT_EQ(dv_vuruz_change_session(rs, change.list(), id, 0, 0, 0, nullptr, &newVersion, &depth, &clear), 0u);
    char* realm = nullptr;
    ASSERT_EQ(dv_vuruz_get_realm_name(rs, &realm), 0u);
    std::free(realm);
    ASSERT_EQ(dv_vuruz_register_auth_failure(rs, "bob", "bad password"), 0u);
    // The idle time-out travels on the call queue and ends its session at
    // the server whenever it arrives: it goes to a session of its own, so
    // that the termination below never meets a session already gone.
    char idled[55] = "";
    char idledExternal[97] = "";
    ASSERT_EQ(dv_vuruz_create_session(rs, data.list(), 0, idled, idledExternal, &version, &clear), 0u);
    ASSERT_EQ(dv_vuruz_idle_timeout(rs, idled), 0u);
    ASSERT_EQ(dv_vuruz_terminate_session(rs, id, 0, 0, DV_VURUZ_REASON_USER_LOGOUT, nullptr, nullptr), 0u);
    ASSERT_TRUE(eventually([&] { return server_->count("idleTimeout") == 1 && server_->count("ping") > 0 &&
                                        server_->count("getUpdates") > 0; }));
    ASSERT_EQ(dv_vuruz_shutdown(&clients_.back()), 0u);
    clients_.pop_back();

    struct Expected {
        const char* operation;
        std::vector<std::string> parameters;
    };
    const Expected table[] = {
        {"joinReplicaSet", {"replica", "instance", "capabilities", "replicaSet"}},
        {"createSession", {"replica", "replicaSet", "sessionID", "sessionLimit", "data", "data", "data"}},
        {"getSession", {"replica", "replicaSet", "sessionID", "ssoType", "ssoSource"}},
        {"changeSession", {"replica", "replicaSet", "sessionID", "version", "push", "sessionLimit", "data"}},
        {"getRealmName", {"replica", "replicaSet"}},
        {"registerAuthFailure", {"replica", "replicaSet", "userID", "reason"}},
        {"idleTimeout", {"replica", "replicaSet", "sessionID"}},
        {"terminateSession", {"replica", "replicaSet", "sessionID", "level", "version", "reason"}},
        {"getUpdates", {"replica", "instance", "replicaSet", "responseBy"}},
        {"ping", {"something"}},
        {"replicaShutdown", {"replica"}},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.operation);
        const std::vector<kvtest::VuruzServer::Request> requests = server_->requests(e.operation);
        ASSERT_FALSE(requests.empty());
        const kvtest::VuruzServer::Request& r = requests.front();
        EXPECT_EQ(r.parameters, e.parameters);
        EXPECT_EQ(r.soapAction, std::string("\"") + e.operation + "\"");
        EXPECT_THAT(r.body, HasSubstr("http://schemas.xmlsoap.org/soap/envelope/"));
        EXPECT_THAT(r.body, HasSubstr(std::string(":") + e.operation + " "));
        EXPECT_THAT(r.body, HasSubstr(DV_VURUZ_SERVICE_NS));
    }
    // The fixed values of the protocol.
    EXPECT_THAT(server_->requests("joinReplicaSet").front().body, HasSubstr(":capabilities>15<"));
    EXPECT_THAT(server_->requests("ping").front().body, HasSubstr(":something>0<"));
    EXPECT_THAT(server_->requests("getUpdates").front().body, HasSubstr(":responseBy>2<"));
    EXPECT_THAT(server_->requests("getUpdates").front().body, HasSubstr("replicaSet xsi:nil=\"true\""));
    EXPECT_THAT(server_->requests("terminateSession").front().body, HasSubstr(":reason>952467606<"));
    EXPECT_EQ(server_->count("replicaShutdown"), 1);
    for (const kvtest::Captured& c : capture_->records()) ADD_FAILURE() << std::hex << c.code << " " << c.text;
}

// The server's results, injected one at a time for getRealmName.
TEST_F(ProtocolTest, ServerResultsMapToTheClientsStatusesAndOnlySomeAreLogged) {
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client);
    ASSERT_NE(rs, nullptr);
    struct Case {
        const char* action;
        unsigned long status;
        bool logged;
    };
    const Case table[] = {
        {"result=0x38c5812c", 0, false},
        {"result=0", 0, false},
        {"result=0x38c58130", WMPSI0304W, false},
        {"result=0x38c5813e", WMPSI0318I, false},
        {"result=0x38c58146", WMPSI0326I, false},
        {"result=0x38c58131", QNFDS0317I, false},
        {"result=0x38c58138", QNFDS0318I, false},
        {"result=0x38c58132", WMPSI0306E, true},
        {"result=0x38c58135", WMPSI0309W, true},
        {"result=0x38c5813c", WMPSI0316E, true},
        {"result=0x38c5813b", QNFDS0301E, true},
        {"result=0x38c5812f", QNFDS0301E, true},
        {"noreturn=1", QNFDS0316E, true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.action);
        capture_->clear();
        ASSERT_TRUE(server_->inject("getRealmName", c.action));
        char* realm = reinterpret_cast<char*>(1);
        EXPECT_EQ(dv_vuruz_get_realm_name(rs, &realm), c.status);
        if (c.status != 0) { EXPECT_EQ(realm, nullptr); }
        std::free(realm);
        EXPECT_EQ(countOf(QNFDS0309E), c.logged ? 1 : 0);
        if (c.logged) {
            EXPECT_THAT(capture_->textOf(QNFDS0309E),
                        HasSubstr("An error was returned from the SOAP server in cluster qlv when calling the "
                                  "getRealmName interface"));
        }
    }
}

TEST_F(ProtocolTest, NotRegisteredRejoinsOnceAndSendsTheRequestOnceMore) {
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client);
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(server_->count("joinReplicaSet"), 1);
    ASSERT_TRUE(server_->inject("getRealmName", "result=0x38c5812e"));
    char* realm = nullptr;
    EXPECT_EQ(dv_vuruz_get_realm_name(rs, &realm), 0u);
    std::free(realm);
    EXPECT_EQ(server_->count("getRealmName"), 2);
    // The recovery's join went to the queue.
    EXPECT_TRUE(eventually([&] { return server_->count("joinReplicaSet") == 2; }));
    // The server still knew the replica.
    EXPECT_TRUE(eventually([&] { return recorder_.available() == std::vector<int>{1, 0}; }));

    // Answered "not registered" twice, the second answer is taken as it is.
    ASSERT_TRUE(server_->inject("getRealmName", "result=0x38c5812e", 2));
    EXPECT_EQ(dv_vuruz_get_realm_name(rs, &realm), QNFDS0301E);
    EXPECT_EQ(server_->count("getRealmName"), 4);
}

TEST_F(ProtocolTest, AJoinAnsweredNotRegisteredIsNotRecovered) {
    ASSERT_TRUE(server_->inject("joinReplicaSet", "result=0x38c5812e"));
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = nullptr;
    const dv_vuruz_callbacks_t callbacks = recorder_.callbacks();
    EXPECT_EQ(dv_vuruz_join_replica_set(client, "proxy-a", "default", config_->config(), &callbacks, 600, &rs),
              QNFDS0301E);
    EXPECT_EQ(rs, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server_->count("joinReplicaSet"), 1);
    EXPECT_TRUE(recorder_.available().empty());
}

TEST_F(ProtocolTest, NoReachableMemberGivesUnreachable) {
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(dv_vuruz_qlv_status(rs), 0u);
    ASSERT_TRUE(server_->stopMember(0));
    char* realm = nullptr;
    EXPECT_EQ(dv_vuruz_get_realm_name(rs, &realm), QNFDS0312E);
    EXPECT_EQ(dv_vuruz_qlv_status(rs), QNFDS0312E);
    DataList data = userSession("alice");
    char id[55] = "";
    unsigned int version = 0;
    EXPECT_EQ(dv_vuruz_create_session(rs, data.list(), 0, id, nullptr, &version, nullptr), QNFDS0312E);
    EXPECT_EQ(dv_vuruz_register_auth_failure(rs, "bob", "x"), QNFDS0312E);
}

TEST_F(ProtocolTest, AnIntAnswerWithoutItsReturnElementIsSuccess) {
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client);
    ASSERT_NE(rs, nullptr);
    ASSERT_TRUE(server_->inject("registerAuthFailure", "noreturn=1"));
    EXPECT_EQ(dv_vuruz_register_auth_failure(rs, "bob", "bad password"), 0u);
    EXPECT_EQ(countOf(QNFDS0309E), 0);
}

TEST_F(ProtocolTest, GetSessionTakesAnEmptyDataArrayAndANilElement) {
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client);
    ASSERT_NE(rs, nullptr);
    struct Case {
        const char* name;
        std::string returned;
        int count;
    };
    const Case table[] = {
        {"no data", "<ns:result>952467756</ns:result><ns:version>3</ns:version><ns:stackDepth>1</ns:stackDepth>", 0},
        {"a nil element",
         "<ns:result>952467756</ns:result><ns:version>3</ns:version><ns:data xsi:nil=\"true\"/>"
         "<ns:data><ns:value>v</ns:value><ns:dataClass>c</ns:dataClass><ns:instance>i</ns:instance></ns:data>"
         "<ns:stackDepth>1</ns:stackDepth>",
         2},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server_->inject("getSession", "returnxml=" + kvtest::VuruzServer::encode(c.returned)));
        dv_vuruz_data_t data{};
        unsigned int version = 0;
        int depth = 0;
        ASSERT_EQ(dv_vuruz_get_session(rs, "AAAA", DV_VURUZ_RETRIEVE_LOCAL_SESSION, nullptr, &data, &version, &depth),
                  0u);
        EXPECT_EQ(data.count, c.count);
        EXPECT_EQ(version, 3u);
        EXPECT_EQ(depth, 1);
        if (c.count == 2) {
            EXPECT_EQ(data.items[0].class_name, nullptr);
            EXPECT_EQ(data.items[0].value, nullptr);
            EXPECT_STREQ(data.items[1].class_name, "c");
            EXPECT_STREQ(data.items[1].value, "v");
            EXPECT_EQ(data.items[1].value_length, -1);
        }
        dv_vuruz_free_session(&data);
        EXPECT_EQ(data.count, 0);
        EXPECT_EQ(data.items, nullptr);
    }
    // An empty list is only cleared.
    dv_vuruz_data_t empty{0, nullptr};
    EXPECT_EQ(dv_vuruz_free_session(&empty), 0u);
}

TEST_F(ProtocolTest, TheStubRaisesTheServersFaultWithItsDetail) {
    struct Case {
        const char* name;
        std::string action;
        std::string detail;  // what the exception carries
    };
    const Case table[] = {
        {"with a Fault detail", "fault=soapenv:Server&string=broken&detail=disk%20full", "disk full"},
        {"without a detail", "fault=soapenv:Server&string=broken", "<soapenv:Fault>"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server_->inject("ping", c.action));
        VUruz stub(server_->url(0).c_str(), bexsec_axiscpp::APTHTTP1_1);
        try {
            stub.ping(0);
            ADD_FAILURE() << "no exception";
        } catch (const bexsec_axiscpp::OtherFaultException& e) {
            EXPECT_EQ(e.getExceptionCode(), 71);
            EXPECT_EQ(e.getFaultCode(), "soapenv:Server");
            EXPECT_EQ(e.getFaultString(), "broken");
            EXPECT_THAT(e.getFaultDetail(), HasSubstr(c.detail));
        }
    }
}

TEST_F(ProtocolTest, AFaultCountsAsATransportFailureOfTheMember) {
    dv_vuruz_client_t client = newClient();
    dv_vuruz_rs_t rs = join(client);
    ASSERT_NE(rs, nullptr);
    ASSERT_TRUE(server_->inject("getRealmName", "fault=soapenv:Server&string=broken&detail=x", 2));
    char* realm = nullptr;
    EXPECT_EQ(dv_vuruz_get_realm_name(rs, &realm), QNFDS0312E);
    // Sent once more on the same member, which is then taken out.
    EXPECT_EQ(server_->count("getRealmName"), 2);
}

TEST_F(ProtocolTest, TheNamesHoldTheirTextsBeforeAndAfterInitialisation) {
    EXPECT_STREQ(DV_VURUZ_PRIMARY_LIST_CLASS, "com.bexolin.dv.qlv.concurrent-session-key-class");
    newClient();
    EXPECT_STREQ(DV_VURUZ_RETRIEVE_LOCAL_SESSION, "local");
    EXPECT_STREQ(DV_VURUZ_PRIMARY_LIST_CLASS, "com.bexolin.dv.qlv.concurrent-session-key-class");
    EXPECT_STREQ(DV_VURUZ_PRIMARY_LIST_INSTANCE, "com.bexolin.dv.qlv.concurrent-session-key-instance");
    EXPECT_STREQ(DV_VURUZ_PRIMARY_LIST_DATA_INSTANCE, "qlv");
    EXPECT_NE(dvqlv_if_svc_handle, nullptr);
}

}  // namespace
