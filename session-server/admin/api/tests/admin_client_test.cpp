// The administration client against the stand-in server's administration
// service on 127.0.0.1: request bodies, answers read into the C records,
// fail-over across the servers, statuses, faults and TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VUruzAdmin.h"
#include "dvqlv/dv_vuruz_admin.h"
#include "dvqlv/dv_vuruz_admin_protocol.h"
#include "dvs/dvs_services.h"
#include "soap_test_pki.h"
#include "vuruz_server.h"
#include "wsc_msgs.h"
#include "wsi_msgs.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char* const kAdminNs = DV_VURUZ_ADMIN_SERVICE_NS;

std::vector<std::string> g_trace;
std::mutex g_traceLock;
void trace(unsigned long level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_trace.push_back(std::to_string(level) + " " + text);
}

// The body of a request as the service saw it, from <soapenv:Body> on.
std::string bodyOf(const std::string& envelope) {
    const size_t start = envelope.find("Body>");
    const size_t end = envelope.rfind("</");
    if (start == std::string::npos || end == std::string::npos) return envelope;
    const size_t close = envelope.rfind("</", end - 1);
    return envelope.substr(start + 5, close - start - 5);
}

class AdminClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dvsmsg_init("dvdsess_admin_client_tests", 0);
        char dir[] = "/tmp/qlvclientXXXXXX";
        logDir_ = mkdtemp(dir);
        unsigned long st = 0;
        dvs_svc_routing(("ERROR:FILE:" + logDir_ + "/errors.log").c_str(), &st);
    }
    static void TearDownTestSuite() { (void)std::system(("rm -rf '" + logDir_ + "'").c_str()); }

    void start(std::vector<kvtest::VuruzServer::Member> members = {{}},
               std::vector<std::string> administrators = {"admin:secret", "open"}) {
        kvtest::VuruzServer::Admin admin{kAdminNs, {"VUruz", "Second"}, administrators};
        server_ = std::make_unique<kvtest::VuruzServer>(DV_VURUZ_ADMIN_SERVICE_NS, members,
                                                        std::vector<std::string>{"rs1=realm1", "rs2=realm1", "rs3=realm2"},
                                                        "/VUruz/services/VUruz", admin);
        ASSERT_TRUE(server_->started());
    }
    void connect(const std::vector<std::string>& urls, const dv_vuruz_admin_ssl_config_t* ssl = nullptr) {
        std::vector<const char*> pointers;
        for (const std::string& u : urls) pointers.push_back(u.c_str());
        dv_vuruz_admin_mv_string_t list{};
        ASSERT_EQ(dv_vuruz_admin_create_mv_string(static_cast<int>(pointers.size()), pointers.data(), &list), 0u);
        ASSERT_EQ(dv_vuruz_admin_initialize(5, &list, ssl, trace, &manager_), 0u);
        dv_vuruz_admin_free_info_t info{DV_VURUZ_ADMIN_FREE_MV_STRING, 0, &list};
        dv_vuruz_admin_free(&info);
        ASSERT_EQ(dv_vuruz_admin_create_handle(manager_, &handle_), 0u);
    }
    void TearDown() override {
        dv_vuruz_admin_release_handle(manager_, &handle_);
        dv_vuruz_admin_shutdown(&manager_);
        std::lock_guard<std::mutex> hold(g_traceLock);
        g_trace.clear();
    }
    static std::string errors() {
        std::ifstream in(logDir_ + "/errors.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A session of user in the stand-in's set, as a session client stores it.
    void addSession(const std::string& set, const std::string& id, const std::string& user, const std::string& index,
                    long created) {
        std::string target = "/inject-session?set=" + set + "&id=" + id + "&user=" + user + "&index=" + index +
                             "&created=" + std::to_string(created);
        ASSERT_TRUE(server_->post(target));
    }

    dv_vuruz_admin_sec_info_t admin_{"admin", nullptr, nullptr, "secret"};
    std::unique_ptr<kvtest::VuruzServer> server_;
    void* manager_ = nullptr;
    void* handle_ = nullptr;
    static std::string logDir_;
};
std::string AdminClientTest::logDir_;

TEST_F(AdminClientTest, RequestBodiesPerRequestName) {
    start();
    connect({server_->adminUrl(0, "VUruz")});
    dv_vuruz_admin_sec_info_t who{"admin", "reg", nullptr, "secret"};
    int count = 0;
    dv_vuruz_admin_realm_info_t* realms = nullptr;
    dv_vuruz_admin_key_info_t key{};
    ASSERT_EQ(dv_vuruz_admin_get_cluster_info(handle_, &who, &count, &realms, &key), 0u);
    dv_vuruz_admin_free_info_t r{DV_VURUZ_ADMIN_FREE_REALMS, count, &realms};
    dv_vuruz_admin_free(&r);
    dv_vuruz_admin_free_info_t k{DV_VURUZ_ADMIN_FREE_STRING, 0, &key.key_id};
    dv_vuruz_admin_free(&k);
    EXPECT_EQ(dv_vuruz_admin_set_trace_level(handle_, &admin_, 10), 0u);
    EXPECT_EQ(dv_vuruz_admin_set_trace_level(handle_, &admin_, 0), 0u);
    const char* values[] = {"a*", "b?"};
    dv_vuruz_admin_session_ident_t selector{"realm1", "cls", "inst", 2, values, 0, nullptr};
    int matching = 0, returned = 0;
    dv_vuruz_admin_session_info_t* sessions = nullptr;
    EXPECT_EQ(dv_vuruz_admin_list_sessions(handle_, &admin_, &selector, -1, &matching, &returned, &sessions), 0u);
    const char* names[] = {"n1"};
    dv_vuruz_admin_session_ident_t named{"realm1", "cls", "inst", 1, values, 1, names};
    EXPECT_EQ(dv_vuruz_admin_terminate_sessions(handle_, &admin_, &named), 0u);
    EXPECT_EQ(dv_vuruz_admin_refresh_sessions(handle_, &admin_, &named), 0u);
    dv_vuruz_admin_mv_string_t versions{};
    EXPECT_EQ(dv_vuruz_admin_get_server_version(handle_, &versions), 0u);
    dv_vuruz_admin_free_info_t v{DV_VURUZ_ADMIN_FREE_MV_STRING, 0, &versions};
    dv_vuruz_admin_free(&v);

    struct Golden {
        const char* request;
        int index;
        std::string body;
    } golden[] = {
        {"getClusterInfo", 0,
         "<ns1:execute xmlns:ns1=\"" DV_VURUZ_ADMIN_SERVICE_NS "\"><ns1:request>getClusterInfo</ns1:request>"
         "<ns1:inAttrs><ns1:attributes><ns1:name>Version</ns1:name><ns1:values>6.0.0.0</ns1:values></ns1:attributes>"
         "<ns1:attributes><ns1:name>UserName</ns1:name><ns1:values>admin</ns1:values></ns1:attributes>"
         "<ns1:attributes><ns1:name>RegistryName</ns1:name><ns1:values>reg</ns1:values></ns1:attributes>"
         "<ns1:attributes><ns1:name>Password</ns1:name><ns1:values>secret</ns1:values></ns1:attributes>"
         "</ns1:inAttrs></ns1:execute>"},
        {"setTraceLevel", 0,
         "<ns1:execute xmlns:ns1=\"" DV_VURUZ_ADMIN_SERVICE_NS "\"><ns1:request>setTraceLevel</ns1:request>"
         "<ns1:inAttrs><ns1:attributes><ns1:name>Level</ns1:name><ns1:values>0xa</ns1:values></ns1:attributes>"
         "<ns1:attributes><ns1:name>Version</ns1:name><ns1:values>6.0.0.0</ns1:values></ns1:attributes>"
         "<ns1:attributes><ns1:name>UserName</ns1:name><ns1:values>admin</ns1:values></ns1:attributes>"
         "<ns1:attributes><ns1:name>Password</ns1:name><ns1:values>secret</ns1:values></ns1:attributes>"
         "</ns1:inAttrs></ns1:execute>"},
        {"listSessions", 0,
         "<ns1:execute xmlns:ns1=\"" DV_VURUZ_ADMIN_SERVICE_NS "\"><ns1:request>listSessions</ns1:request>"
         "<ns1:inAttrs><ns1:attributes><ns1:name>SessionRealm</ns1:name><ns1:values>realm1</ns1:values>"
         "</ns1:attributes><ns1:attributes><ns1:name>SessionDataClass</ns1:name><ns1:values>cls</ns1:values>"
         "</ns1:attributes><ns1:attributes><ns1:name>SessionDataInstance</ns1:name><ns1:values>inst</ns1:values>"
         "</ns1:attributes><ns1:attributes><ns1:name>SessionDataValue</ns1:name><ns1:values>a*</ns1:values>"
         "<ns1:values>b?</ns1:values></ns1:attributes><ns1:attributes><ns1:name>MaxResults</ns1:name>"
         "<ns1:values>-0x1</ns1:values></ns1:attributes>"
         "<ns1:attributes><ns1:name>Version</ns1:name><ns1:values>6.0.0.0</ns1:values></ns1:attributes>"
         "<ns1:attributes><ns1:name>UserName</ns1:name><ns1:values>admin</ns1:values></ns1:attributes>"
         "<ns1:attributes><ns1:name>Password</ns1:name><ns1:values>secret</ns1:values></ns1:attributes>"
         "</ns1:inAttrs></ns1:execute>"},
        {"getServerVersion", 0,
         "<ns1:execute xmlns:ns1=\"" DV_VURUZ_ADMIN_SERVICE_NS "\"><ns1:request>getServerVersion</ns1:request>"
         "<ns1:inAttrs><ns1:attributes><ns1:name>Version</ns1:name><ns1:values>6.0.0.0</ns1:values></ns1:attributes>"
         "</ns1:inAttrs></ns1:execute>"},
    };
    for (const Golden& g : golden) {
        const auto requests = server_->requests(g.request);
        ASSERT_GT(requests.size(), static_cast<size_t>(g.index)) << g.request;
        EXPECT_EQ(bodyOf(requests[static_cast<size_t>(g.index)].body), g.body) << g.request;
        // The SOAPAction header is there and empty.
        EXPECT_EQ(requests[static_cast<size_t>(g.index)].soapAction, "\"\"") << g.request;
    }
    EXPECT_THAT(bodyOf(server_->requests("setTraceLevel")[1].body), HasSubstr("<ns1:values>0x0</ns1:values>"));
    // Session names go with termination only.
    EXPECT_THAT(server_->requests("terminateSessions")[0].parameters,
                ::testing::ElementsAre("SessionRealm", "SessionDataClass", "SessionDataInstance", "SessionDataValue",
                                       "SessionName", "Version", "UserName", "Password"));
    EXPECT_THAT(server_->requests("refreshSessions")[0].parameters,
                ::testing::ElementsAre("SessionRealm", "SessionDataClass", "SessionDataInstance", "SessionDataValue",
                                       "Version", "UserName", "Password"));
}

// Answers read into the records: items start at their first attribute,
// single values stand in any group, times in base 0, counts in decimal.
TEST_F(AdminClientTest, AnswersIntoRecords) {
    start();
    connect({server_->adminUrl(0, "VUruz")});
    struct Case {
        const char* request;
        const char* xml;  // the executeReturn content
    };
    auto g = [](const std::string& attrs) { return "<ns:outAttrs>" + attrs + "</ns:outAttrs>"; };
    auto a = [](const std::string& name, std::vector<std::string> values) {
        std::string out = "<ns:attributes><ns:name>" + name + "</ns:name>";
        for (const std::string& v : values) out += "<ns:values>" + v + "</ns:values>";
        return out + "</ns:attributes>";
    };
    const std::string cluster = g(a("SessionRealm", {"r1"}) + a("ReplicaSet", {"s1", "s2"})) +
                                g(a("KeyCreationTime", {"0x10"}) + a("SessionRealm", {"r2"})) +
                                g(a("KeyId", {"7"}) + a("KeyExpiryTime", {"010"})) + "<ns:result>952467756</ns:result>";
    ASSERT_TRUE(server_->inject("getClusterInfo", "returnxml=" + kvtest::VuruzServer::encode(cluster)));
    int count = 0;
    dv_vuruz_admin_realm_info_t* realms = nullptr;
    dv_vuruz_admin_key_info_t key{};
    ASSERT_EQ(dv_vuruz_admin_get_cluster_info(handle_, &admin_, &count, &realms, &key), 0u);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(realms[0].name, "r1");
    ASSERT_EQ(realms[0].replica_sets.count, 2);
    EXPECT_STREQ(realms[0].replica_sets.values[1], "s2");
    EXPECT_STREQ(realms[1].name, "r2");
    EXPECT_EQ(realms[1].replica_sets.count, 0);
    EXPECT_STREQ(key.key_id, "7");
    EXPECT_EQ(key.creation_time, 16u);
    EXPECT_EQ(key.expiry_time, 8u);
    dv_vuruz_admin_free_info_t r{DV_VURUZ_ADMIN_FREE_REALMS, count, &realms};
    dv_vuruz_admin_free(&r);
    EXPECT_EQ(realms, nullptr);
    dv_vuruz_admin_free_info_t k{DV_VURUZ_ADMIN_FREE_STRING, 0, &key.key_id};
    dv_vuruz_admin_free(&k);

    const std::string replicas = g(a("Replica", {"a"}) + a("Joined", {"100"})) +
                                 g(a("Replica", {"b"}) + a("Joined", {"200"})) + "<ns:result>952467756</ns:result>";
    ASSERT_TRUE(server_->inject("getReplicaSetInfo", "returnxml=" + kvtest::VuruzServer::encode(replicas)));
    dv_vuruz_admin_replica_info_t* list = nullptr;
    ASSERT_EQ(dv_vuruz_admin_get_replica_set_info(handle_, &admin_, "rs1", &count, &list), 0u);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[1].name, "b");
    EXPECT_EQ(list[0].join_time, 100u);
    EXPECT_EQ(list[1].join_time, 200u);
    dv_vuruz_admin_free_info_t rf{DV_VURUZ_ADMIN_FREE_REPLICAS, count, &list};
    dv_vuruz_admin_free(&rf);

    const std::string listed = g(a("NumResults", {"3"})) +
                               g(a("SessionIndex", {"i1"}) + a("SessionName", {"alice"}) +
                                 a("SessionCreation", {"1700000000"}) + a("ReturnedResults", {"1"})) +
                               "<ns:result>952467756</ns:result>";
    ASSERT_TRUE(server_->inject("listSessions", "returnxml=" + kvtest::VuruzServer::encode(listed)));
    const char* pattern[] = {"*"};
    dv_vuruz_admin_session_ident_t selector{"realm1", "c", "i", 1, pattern, 0, nullptr};
    int matching = 0, returned = 0;
    dv_vuruz_admin_session_info_t* sessions = nullptr;
    ASSERT_EQ(dv_vuruz_admin_list_sessions(handle_, &admin_, &selector, 5, &matching, &returned, &sessions), 0u);
    EXPECT_EQ(matching, 3);
    ASSERT_EQ(returned, 1);
    EXPECT_STREQ(sessions[0].session_index, "i1");
    EXPECT_STREQ(sessions[0].session_name, "alice");
    EXPECT_EQ(sessions[0].creation_time, 1700000000u);
    dv_vuruz_admin_free_info_t sf{DV_VURUZ_ADMIN_FREE_SESSIONS, returned, &sessions};
    dv_vuruz_admin_free(&sf);

    // Success with no data at all, and the trace level.
    ASSERT_TRUE(server_->inject("getClusterInfo",
                                "returnxml=" + kvtest::VuruzServer::encode(g(a("KeyId", {"k"}) +
                                                                             a("KeyCreationTime", {"1"}) +
                                                                             a("KeyExpiryTime", {"0"})) +
                                                                           "<ns:result>952467756</ns:result>")));
    ASSERT_EQ(dv_vuruz_admin_get_cluster_info(handle_, &admin_, &count, &realms, &key), 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(realms, nullptr);
    EXPECT_EQ(key.expiry_time, 0u);
    dv_vuruz_admin_free(&k);
    ASSERT_EQ(dv_vuruz_admin_set_trace_level(handle_, &admin_, -3), 0u);
    long level = 99;
    ASSERT_EQ(dv_vuruz_admin_get_trace_level(handle_, &admin_, &level), 0u);
    EXPECT_EQ(level, -3);
}

// Answers that break the contract: the operation's status, nothing leaked.
TEST_F(AdminClientTest, MalformedAnswersTable) {
    start();
    connect({server_->adminUrl(0, "VUruz")});
    auto a = [](const std::string& name, std::vector<std::string> values) {
        std::string out = "<ns:attributes><ns:name>" + name + "</ns:name>";
        for (const std::string& v : values) out += "<ns:values>" + v + "</ns:values>";
        return out + "</ns:attributes>";
    };
    const std::string ok = "<ns:result>952467756</ns:result>";
    struct Case {
        std::string xml;
        unsigned long status;
        const char* logged;
    } cases[] = {
        {"<ns:outAttrs>" + a("KeyId", {"1", "2"}) + a("KeyCreationTime", {"1"}) + a("KeyExpiryTime", {"0"}) +
             "</ns:outAttrs>" + ok,
         WMPSC0305E, nullptr},
        {"<ns:outAttrs>" + a("KeyId", {"1"}) + a("KeyCreationTime", {"12x"}) + a("KeyExpiryTime", {"0"}) +
             "</ns:outAttrs>" + ok,
         WMPSC0305E, "WMPSC0304E"},
        {"<ns:outAttrs>" + a("KeyId", {"1"}) + a("KeyExpiryTime", {"0"}) + "</ns:outAttrs>" + ok, WMPSC0307E,
         "KeyCreationTime"},
        {"<ns:outAttrs>" + a("KeyId", {"1"}) + a("KeyCreationTime", {"1"}) + a("KeyExpiryTime", {"0"}) +
             "</ns:outAttrs><ns:result>952467781</ns:result>",
         0x38c58145u, nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(server_->inject("getClusterInfo", "returnxml=" + kvtest::VuruzServer::encode(c.xml)));
        int count = 0;
        dv_vuruz_admin_realm_info_t* realms = nullptr;
        dv_vuruz_admin_key_info_t key{};
        EXPECT_EQ(dv_vuruz_admin_get_cluster_info(handle_, &admin_, &count, &realms, &key), c.status) << c.xml;
        EXPECT_EQ(key.key_id, nullptr) << c.xml;
        if (c.logged != nullptr) {
            EXPECT_THAT(errors(), HasSubstr(c.logged));
        }
    }
    // A signed count in hexadecimal is malformed.
    ASSERT_TRUE(server_->inject(
        "getTraceLevel", "returnxml=" + kvtest::VuruzServer::encode("<ns:outAttrs>" + a("Level", {"0x10"}) +
                                                                    "</ns:outAttrs>" + ok)));
    long level = 0;
    EXPECT_EQ(dv_vuruz_admin_get_trace_level(handle_, &admin_, &level), WMPSC0305E);
}

// The stand-in's own answers: administrators, versions, unknown requests.
TEST_F(AdminClientTest, ServerStatusesPassThroughUnchanged) {
    start();
    connect({server_->adminUrl(0, "VUruz")});
    long level = 0;
    dv_vuruz_admin_sec_info_t stranger{"mallory", nullptr, nullptr, "x"};
    EXPECT_EQ(dv_vuruz_admin_get_trace_level(handle_, &stranger, &level), WMPSI0303E);
    dv_vuruz_admin_sec_info_t wrong{"admin", nullptr, nullptr, "wrong"};
    EXPECT_EQ(dv_vuruz_admin_get_trace_level(handle_, &wrong, &level), 0x38c58148u);
    dv_vuruz_admin_sec_info_t open{"open", nullptr, nullptr, nullptr};
    EXPECT_EQ(dv_vuruz_admin_get_trace_level(handle_, &open, &level), 0u);
    // The server's status is not retried.
    ASSERT_TRUE(server_->resetLog());
    ASSERT_TRUE(server_->inject("getTraceLevel", "result=0x38c58143"));
    EXPECT_EQ(dv_vuruz_admin_get_trace_level(handle_, &admin_, &level), 0x38c58143u);
    EXPECT_EQ(server_->count("getTraceLevel"), 1);
    dv_vuruz_admin_mv_string_t versions{};
    ASSERT_EQ(dv_vuruz_admin_get_server_version(handle_, &versions), 0u);
    ASSERT_EQ(versions.count, 1);
    EXPECT_STREQ(versions.values[0], "6.0.0.0");
    dv_vuruz_admin_free_info_t v{DV_VURUZ_ADMIN_FREE_MV_STRING, 0, &versions};
    dv_vuruz_admin_free(&v);
    EXPECT_EQ(versions.values, nullptr);
}

// Three servers, the first stopped: one report for it, the second answers,
// and the next operation starts at the third.
TEST_F(AdminClientTest, FailOverAndRotation) {
    start({{}, {}, {}});
    connect({server_->adminUrl(0, "VUruz"), server_->adminUrl(1, "VUruz"), server_->adminUrl(2, "VUruz")});
    ASSERT_TRUE(server_->stopMember(0));
    long level = 0;
    ASSERT_EQ(dv_vuruz_admin_get_trace_level(handle_, &admin_, &level), 0u);
    EXPECT_EQ(server_->count("getTraceLevel", 1), 1);
    const std::string log = errors();
    const std::string report = "WMPSC0302E";
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n') >= 1, true);
    size_t reports = 0;
    for (size_t at = log.find(server_->adminUrl(0, "VUruz")); at != std::string::npos;
         at = log.find(server_->adminUrl(0, "VUruz"), at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << log;
    {
        std::lock_guard<std::mutex> hold(g_traceLock);
        ASSERT_EQ(g_trace.size(), 2u);
        EXPECT_THAT(g_trace[0], HasSubstr("5 bexsec_axiscpp::AxisException from " + server_->adminUrl(0, "VUruz")));
    }
    ASSERT_EQ(dv_vuruz_admin_get_trace_level(handle_, &admin_, &level), 0u);
    EXPECT_EQ(server_->count("getTraceLevel", 2), 1);
    // Every server down: the whole rotation, then 0x38c5212f.
    for (int m : {1, 2}) ASSERT_TRUE(server_->stopMember(m));
    EXPECT_EQ(dv_vuruz_admin_get_trace_level(handle_, &admin_, &level), WMPSC0303E);
}

TEST_F(AdminClientTest, FaultsAndBadAnswersAreFailedAttempts) {
    start({{}, {}});
    connect({server_->adminUrl(0, "VUruz"), server_->adminUrl(1, "VUruz")});
    struct Case {
        const char* action;
    } cases[] = {{"fault=soapenv:Server&string=broken"},
                 {"rawbody=not%20xml"},
                 {"rawbody=%3C%3Fxml%20version%3D%221.0%22%3F%3E%3C!DOCTYPE%20x%20%5B%5D%3E%3Cx%2F%3E"},
                 {"noreturn=1"},
                 {"status=503"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(server_->resetLog());
        ASSERT_TRUE(server_->inject("getTraceLevel", c.action, 2));
        long level = 5;
        EXPECT_EQ(dv_vuruz_admin_get_trace_level(handle_, &admin_, &level), 0u) << c.action;
        EXPECT_EQ(server_->count("getTraceLevel"), 3) << c.action;
        ASSERT_TRUE(server_->post("/clear-injections"));
    }
    // A fault with an empty detail carries the whole fault text.
    dvqlv_admin::VUruzAdmin stub(server_->adminUrl(0, "VUruz").c_str(), bexsec_axiscpp::APTHTTP1_1);
    ASSERT_TRUE(server_->inject("getTraceLevel", "fault=soapenv:Server&string=broken"));
    dvqlv_admin::AttributeList none;
    try {
        dvqlv_admin::release(stub.execute("getTraceLevel", &none));
        ADD_FAILURE() << "no fault";
    } catch (const bexsec_axiscpp::OtherFaultException& e) {
        EXPECT_EQ(e.getFaultString(), "broken");
        EXPECT_THAT(e.getFaultDetail(), HasSubstr("<faultstring>broken</faultstring>"));
    }
}

TEST_F(AdminClientTest, PasswordNotSentOverHttpToAnotherHost) {
    start();
    // The URL's host is no loopback address: the password stays here.
    connect({"http://192.0.2.1:9/VUruz/services/VUruzAdmin"});
    long level = 0;
    // The status takes no inserts (a program prints it as it is); the report
    // names the instance and the URL.
    EXPECT_EQ(dv_vuruz_admin_get_trace_level(handle_, &admin_, &level), WMPSC0330E);
    EXPECT_THAT(errors(), HasSubstr("WMPSC0329E"));
    EXPECT_THAT(errors(), HasSubstr("VUruz instance"));
}

TEST_F(AdminClientTest, HttpsChecksTheServerSubject) {
    const soaptest::SoapPki& pki = soaptest::SoapPki::get();
    ASSERT_TRUE(pki.ok()) << pki.error();
    start({{pki.path("server.pem"), pki.path("server.key"), ""},
           {pki.path("elsewhere-server.pem"), pki.path("elsewhere-server.key"), ""}});
    struct Case {
        int member;
        const char* dn;  // nullptr: no list
        unsigned long status;
    } cases[] = {
        {0, nullptr, 0},
        {0, soaptest::SoapPki::kServerDn, 0},
        {0, soaptest::SoapPki::kElsewhereDn, WMPSC0303E},
        {1, nullptr, WMPSC0303E},
        {1, soaptest::SoapPki::kElsewhereDn, 0},
    };
    for (const Case& c : cases) {
        std::string key = pki.db(), stash = pki.stash();
        char* dn = const_cast<char*>(c.dn);
        dv_vuruz_admin_ssl_config_t ssl{{c.dn != nullptr ? 1 : 0, c.dn != nullptr ? &dn : nullptr},
                                        key.data(), stash.data(), nullptr, 0, 0};
        connect({server_->adminUrl(static_cast<size_t>(c.member), "VUruz")}, &ssl);
        long level = 0;
        EXPECT_EQ(dv_vuruz_admin_get_trace_level(handle_, &admin_, &level), c.status)
            << c.member << " " << (c.dn ? c.dn : "-");
        dv_vuruz_admin_release_handle(manager_, &handle_);
        dv_vuruz_admin_shutdown(&manager_);
    }
}

TEST(AdminClientMemory, FreeKindsAndStrings) {
    dv_vuruz_admin_mv_string_t empty{};
    EXPECT_EQ(dv_vuruz_admin_create_mv_string(0, nullptr, &empty), 0u);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.values, nullptr);
    const char* two[] = {"a", "b"};
    dv_vuruz_admin_mv_string_t list{};
    ASSERT_EQ(dv_vuruz_admin_create_mv_string(2, two, &list), 0u);
    dv_vuruz_admin_mv_string_t copy{};
    ASSERT_EQ(dv_vuruz_admin_copy_mv_string(&list, &copy), 0u);
    EXPECT_STREQ(copy.values[1], "b");
    EXPECT_NE(copy.values[1], list.values[1]);
    for (int kind : {6, -1}) {
        dv_vuruz_admin_free_info_t nothing{kind, 0, &list};
        EXPECT_EQ(dv_vuruz_admin_free(&nothing), 0u);
        EXPECT_EQ(list.count, 2);
    }
    dv_vuruz_admin_free_info_t a{DV_VURUZ_ADMIN_FREE_MV_STRING, 0, &list};
    dv_vuruz_admin_free(&a);
    dv_vuruz_admin_free_info_t b{DV_VURUZ_ADMIN_FREE_MV_STRING, 0, &copy};
    dv_vuruz_admin_free(&b);
    EXPECT_EQ(copy.count, 0);
    auto* realms = static_cast<dv_vuruz_admin_realm_info_t*>(calloc(1, sizeof(dv_vuruz_admin_realm_info_t)));
    dv_vuruz_admin_free_info_t zero{DV_VURUZ_ADMIN_FREE_REALMS, 0, &realms};
    dv_vuruz_admin_free(&zero);
    EXPECT_EQ(realms, nullptr);
    // Releasing twice: the second finds nothing and clears the pointer.
    dv_vuruz_admin_mv_string_t urls{};
    const char* one[] = {"http://127.0.0.1:1/x"};
    dv_vuruz_admin_create_mv_string(1, one, &urls);
    void* manager = nullptr;
    ASSERT_EQ(dv_vuruz_admin_initialize(1, &urls, nullptr, nullptr, &manager), 0u);
    void* handle = nullptr;
    ASSERT_EQ(dv_vuruz_admin_create_handle(manager, &handle), 0u);
    void* again = handle;
    dv_vuruz_admin_release_handle(manager, &handle);
    EXPECT_EQ(handle, nullptr);
    dv_vuruz_admin_release_handle(manager, &again);
    EXPECT_EQ(again, nullptr);
    dv_vuruz_admin_shutdown(&manager);
    EXPECT_EQ(manager, nullptr);
    dv_vuruz_admin_free_info_t u{DV_VURUZ_ADMIN_FREE_MV_STRING, 0, &urls};
    dv_vuruz_admin_free(&u);
}

}  // namespace

namespace {

// The stand-in's sessions selected by the user's concurrency key (a shell
// pattern) or by the session index, and a termination of a user's sessions.
TEST_F(AdminClientTest, SessionsSelectedAndTerminated) {
    start();
    connect({server_->adminUrl(0, "VUruz")});
    addSession("rs1", "s1", "alice", "idx-1", 1700000000);
    addSession("rs2", "s2", "albert", "idx-2", 1700000100);
    addSession("rs3", "s3", "alice", "idx-3", 1700000200);  // another realm
    const char* userClass = "com.bexolin.dv.qlv.concurrent-session-key-class";
    struct Case {
        const char* dataClass;
        const char* value;
        int max;
        int matching, returned;
    } cases[] = {
        {userClass, "al*", -1, 2, 2},
        {userClass, "alice", -1, 1, 1},
        {userClass, "al*", 1, 2, 1},
        {userClass, "bob", -1, 0, 0},
        {"com.bexolin.dv.qlv.session-index", "idx-2", -1, 1, 1},
    };
    for (const Case& c : cases) {
        const char* values[] = {c.value};
        dv_vuruz_admin_session_ident_t selector{"realm1", c.dataClass, "qlv", 1, values, 0, nullptr};
        int matching = -1, returned = -1;
        dv_vuruz_admin_session_info_t* sessions = nullptr;
        ASSERT_EQ(dv_vuruz_admin_list_sessions(handle_, &admin_, &selector, c.max, &matching, &returned, &sessions),
                  0u)
            << c.value;
        EXPECT_EQ(matching, c.matching) << c.value;
        EXPECT_EQ(returned, c.returned) << c.value;
        EXPECT_EQ(sessions == nullptr, c.returned == 0) << c.value;
        dv_vuruz_admin_free_info_t f{DV_VURUZ_ADMIN_FREE_SESSIONS, returned, &sessions};
        dv_vuruz_admin_free(&f);
    }
    const char* alice[] = {"alice"};
    dv_vuruz_admin_session_ident_t all{"realm1", userClass, "qlv", 1, alice, 0, nullptr};
    ASSERT_EQ(dv_vuruz_admin_terminate_sessions(handle_, &admin_, &all), 0u);
    EXPECT_EQ(server_->sessions("rs1").count("s1"), 0u);
    EXPECT_EQ(server_->sessions("rs2").count("s2"), 1u);
    EXPECT_EQ(server_->sessions("rs3").count("s3"), 1u);
    dv_vuruz_admin_session_ident_t unknown{"nowhere", userClass, "qlv", 1, alice, 0, nullptr};
    EXPECT_EQ(dv_vuruz_admin_terminate_sessions(handle_, &admin_, &unknown), 0x38c58145u);
}

}  // namespace
