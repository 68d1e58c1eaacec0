// Calls and handle pools against the stand-in SOAP service: attempts,
// retries, fail-over and recovery; the pool's sizes and idle time-out;
// secure members with their TLS environment; and secrets kept out of every
// trace line and message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dvwsoap/dvw_soap_tlk_io.h"
#include "soap_client_support.h"
#include "wwa_msgs.h"
#include "ytadmin.h"

namespace {

using namespace soapclient;
using ::testing::HasSubstr;
using ::testing::Not;

// Adds nothing to SoapClientTest but a suite name; manager_, factory_, trace_ and capture_ come
// from the base.
class SoapCallTest : public SoapClientTest {};

// One result of the test service's testOpReturn: the status as a decimal int.
std::string result(unsigned long code) { return "result=" + std::to_string(static_cast<int>(code)); }

// Each row scripts the service, makes one call and compares its status with what the service and
// the message capture saw. In the fail-over row member 0 drops both of its attempts and is given
// up; member 1 drops one and answers the second, so the requests are {2, 2} with one communication
// error and status 0.
TEST_F(SoapCallTest, AttemptsRetriesFailOverAndRecovery) {
    struct Case {
        const char* what;
        int members;                         // at priority 9
        std::vector<std::string> commands;   // service commands
        bool recovery;                       // the call waits for recovery and may start one
        unsigned long status;
        // Expected false for success as well as for a transport failure; true where the call ends
        // with the server's error result.
        bool answered;
        // Attempts the service saw, dropped ones included; the vector needs an entry for each
        // member.
        std::vector<size_t> requests;        // operations per member
        // Counts members given up, not dropped requests: one drop followed by success expects 0,
        // two drops expect 1.
        int communicationErrors;             // QNFWA2852E
        int unavailable;                     // QNFWA2855I
        // An answer that led to a recovery and a resend is not reported, just the one the call
        // ends with.
        int serverErrors;                    // QNFWA2851E
        // At most 1, as a call starts recovery once: a second recovery answer is taken as a
        // result.
        int recoveries;
    } cases[] = {
        {"a refusal: one attempt, answered", 1, {"next 0 " + result(QNFWA0150E)}, false, QNFWA2850E, true, {1}, 0, 0, 1,
         0},
        {"one transport failure, then success", 1, {"next 0 drop"}, false, 0, false, {2}, 0, 0, 0, 0},
        {"two failures on the only member", 1, {"next 0 drop", "next 0 drop"}, false, QNFWA1074E, false, {2}, 1, 1, 0,
         0},
        {"fail-over to the second member with its own two attempts", 2,
         {"next 0 drop", "next 0 drop", "next 1 drop"}, false, 0, false, {2, 2}, 1, 1, 0, 0},
        {"a recovery answer: callbacks once, sent once more", 1, {"next 0 " + result(kRecoverResult)}, true, 0, false,
         {2}, 0, 0, 0, 1},
        {"a recovery answer to the resent request is a result", 1,
         {"next 0 " + result(kRecoverResult), "next 0 " + result(kRecoverResult)}, true, QNFWA2850E, true, {2}, 0, 0,
         1, 1},
        {"without the recovery flag such an answer is a result", 1, {"next 0 " + result(kRecoverResult)}, false,
         QNFWA2850E, true, {1}, 0, 0, 1, 0},
    };
    // Each case has a manager of its own.
    manager_.shutdown();
    // The managers below use the same trace_, and statistics are registered per trace component,
    // so the fixture's registration is withdrawn first.
    manager_.statistics()->shutdown();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        soaptest::SoapTestService service(static_cast<size_t>(c.members));
        std::string servers;
        for (int m = 0; m < c.members; ++m) servers += "server = " + service.url(static_cast<size_t>(m)) + "\n";
        ConfigFile file(memberSettings() + "[soap-test-cluster:c1]\n" + servers);
        DVWSOAPClusterMgr manager;
        ASSERT_EQ(manager.initialize(&factory_, &trace_), 0u);
        DVWSOAPCluster* cluster = nullptr;
        ASSERT_EQ(manager.addCluster("c1", true, file.config(), &cluster), 0u);
        // Static, so that the captureless callback can reach it, and therefore set to 0 again for
        // each case.
        static std::atomic<int> recoveries;
        recoveries = 0;
        cluster->registerRecoveryCallback([](void*) { ++recoveries; }, nullptr, DVWSOAP_RECOVERY_DURING);
        for (const std::string& command : c.commands) ASSERT_TRUE(service.command(command));
        // Drops the messages of the set-up; the counts below are those of the call.
        capture_->clear();

        // Starts as the opposite of the expected value, so that a call that leaves it alone fails
        // the check.
        bool answered = !c.answered;
        EXPECT_EQ(callOnce(cluster, &trace_, &answered, c.recovery), c.status);
        EXPECT_EQ(answered, c.answered);
        for (int m = 0; m < c.members; ++m)
            EXPECT_EQ(service.operations(m).size(), c.requests[static_cast<size_t>(m)]) << "member " << m;
        EXPECT_EQ(countOf(QNFWA2852E), c.communicationErrors);
        EXPECT_EQ(countOf(QNFWA2855I), c.unavailable);
        EXPECT_EQ(countOf(QNFWA2851E), c.serverErrors);
        EXPECT_EQ(recoveries.load(), c.recoveries);
        // With no member left the call wakes the poll threads, whose ping
        // may revive the member before this look: then it says so first.
        const bool available = cluster->members(9)[0]->isAvailable();
        if (c.unavailable == 0) EXPECT_TRUE(available);
        else EXPECT_TRUE(!available || countOf(QNFWA2854I) == 1) << "available again without a recovery message";
        manager.shutdown();
    }
}

TEST_F(SoapCallTest, MessagesOfAFailedMemberAndARefusalReadAsWritten) {
    soaptest::SoapTestService service(1);
    ConfigFile file(memberSettings() + "[soap-test-cluster:c1]\nserver = " + service.url(0) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    // A next command covers one request; the default command further down covers those without
    // one.
    service.command("next 0 " + result(QNFWA0150E));
    EXPECT_EQ(callOnce(cluster, &trace_), QNFWA2850E);
    EXPECT_THAT(capture_->textOf(QNFWA2851E),
                HasSubstr("QNFWA2851E   An error was returned from the SOAP server in cluster c1 when calling the "
                          "testOp interface: QNFWA0150E   Cannot allocate memory"));
    EXPECT_THAT(capture_->textOf(QNFWA2851E), HasSubstr(" (code: 0x38cf0096)."));
    // Every request dropped (the kept connection's too, which the transport
    // tries once more on a new one).
    service.command("default 0 drop");
    EXPECT_EQ(callOnce(cluster, &trace_), QNFWA1074E);
    // Matched in two parts, because the error text between them is left open here.
    EXPECT_THAT(capture_->textOf(QNFWA2852E),
                HasSubstr("QNFWA2852E   An error occurred when attempting to communicate with the SOAP server URL " +
                          service.url(0) + ": "));
    EXPECT_THAT(capture_->textOf(QNFWA2852E), HasSubstr("(error code: 2/0x2)."));
    EXPECT_EQ(capture_->textOf(QNFWA2855I),
              "QNFWA2855I   Cluster member (URL " + service.url(0) + ", priority 9) of cluster c1 is no longer responding.");
}

// Recovery runs in one thread and is kept inside its callback by the open future, while a second
// thread makes a call that waits for recovery. The call must send nothing until the future is
// released.
TEST_F(SoapCallTest, CallWaitingForRecoveryHoldsUntilItEnds) {
    soaptest::SoapTestService service(1);
    ConfigFile file(memberSettings() + "[soap-test-cluster:c1]\nserver = " + service.url(0) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    // Pointers in static storage, because the captureless callback cannot capture the locals; they
    // are good only while this test's frame lives.
    static std::promise<void>* entered;
    static std::shared_future<void>* open;
    std::promise<void> e, o;
    std::shared_future<void> of = o.get_future().share();
    entered = &e;
    open = &of;
    cluster->registerRecoveryCallback(
        [](void*) {
            // A promise takes one value, so a second run of the callback would throw: the test
            // relies on a single recovery.
            entered->set_value();
            open->wait();
        },
        nullptr, DVWSOAP_RECOVERY_DURING);
    std::thread recovering([&] { cluster->recover(); });
    // From here on recovery is known to be in progress, so the caller thread cannot get in before
    // it.
    e.get_future().wait();
    std::atomic<bool> done{false};
    std::thread caller([&] {
        EXPECT_EQ(callOnce(cluster, &trace_, nullptr, true), 0u);
        done = true;
    });
    // Time for a call that does not wait to show itself. A slow machine can hide such a call, but
    // cannot make a correct run fail.
    usleep(200 * 1000);
    // EXPECT and not ASSERT while the threads run: leaving the function with a joinable
    // std::thread ends the process.
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(service.operations(0).empty());
    o.set_value();
    recovering.join();
    caller.join();
    EXPECT_EQ(service.operations(0).size(), 1u);
}

TEST_F(SoapCallTest, PoolOfOneLendsAHandleToEachConcurrentCallAndKeepsTwo) {
    soaptest::SoapTestService service(1);
    // The three calls are answered together, so each holds a handle while
    // the others ask for theirs.
    service.command("default 0 together=3");
    ConfigFile file(memberSettings(1) + "[soap-test-cluster:c1]\nserver = " + service.url(0) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    DVWSOAPHandleMgr* pool = cluster->members(9)[0]->handlePool();
    // The pool is filled when the cluster is added, here with one handle.
    EXPECT_EQ(factory_.stubsMade.load(), 1);
    EXPECT_EQ(pool->idleCount(), 1);
    std::vector<std::thread> calls;
    // If a call had to wait for the one pooled handle, the service would not get three requests to
    // answer together.
    for (int i = 0; i < 3; ++i) calls.emplace_back([&] { EXPECT_EQ(callOnce(cluster, &trace_), 0u); });
    for (std::thread& t : calls) t.join();
    EXPECT_EQ(service.operations(0).size(), 3u);
    // One handle from the pool and two made on demand.
    EXPECT_EQ(factory_.stubsMade.load(), 3);
    // One more than the pool's size is kept; the third is destroyed.
    EXPECT_EQ(pool->idleCount(), 2);
    EXPECT_EQ(factory_.stubsDestroyed.load(), 1);
}

// Idle handles outlive their time-out until the next call comes to the pool.
TEST_F(SoapCallTest, IdleHandleIsDestroyedOnlyWhenThePoolReachesIt) {
    soaptest::SoapTestService service(1);
    ConfigFile file(memberSettings(2, 5, 1) + "[soap-test-cluster:c1]\nserver = " + service.url(0) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    DVWSOAPHandleMgr* pool = cluster->members(9)[0]->handlePool();
    ASSERT_EQ(pool->idleCount(), 2);
    // Past the idle time-out (whole seconds) nothing happens by itself.
    usleep(2200 * 1000);
    // After 2.2 s the age in whole seconds is at least 2, wherever in a second the handles were
    // put in.
    EXPECT_EQ(pool->idleCount(), 2);
    EXPECT_EQ(factory_.stubsDestroyed.load(), 0);
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    // The call finds both idle handles too old, destroys them and makes a third, which goes back
    // to the pool: 2 + 1 made, 1 idle.
    EXPECT_EQ(factory_.stubsDestroyed.load(), 2);
    EXPECT_EQ(factory_.stubsMade.load(), 3);
    EXPECT_EQ(pool->idleCount(), 1);
}

// With no accepted names the subject is not compared; otherwise one matching line is enough. The
// last row shows that the whole name must match: CN=soap server is just the beginning of the
// server's CN=soap server,O=Kv Test. A refusal reaches the caller as the same status that a member
// dropping its requests gives.
TEST_F(SoapCallTest, SecureMembersCheckTheServersSubject) {
    const soaptest::SoapPki& pki = soaptest::SoapPki::get();
    ASSERT_TRUE(pki.ok()) << pki.error();
    soaptest::SoapTestService service({tlsMember()});
    struct Case {
        const char* what;
        const char* dnLines;
        unsigned long status;
    } cases[] = {
        {"no accepted names", "", 0},
        {"the server's subject accepted", "ssl-valid-server-dn = CN=other\nssl-valid-server-dn = CN=soap server,O=Kv Test\n",
         0},
        {"only another subject accepted", "ssl-valid-server-dn = CN=soap server\n", QNFWA1074E},
    };
    manager_.shutdown();
    manager_.statistics()->shutdown();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // keyDatabaseSettings() opens the cluster's stanza, so the name and server lines added
        // after it belong to that stanza.
        ConfigFile file(memberSettings() + keyDatabaseSettings("soap-test-cluster:c1") + c.dnLines +
                        "server = " + service.url(0) + "\n");
        DVWSOAPClusterMgr manager;
        ASSERT_EQ(manager.initialize(&factory_, &trace_), 0u);
        DVWSOAPCluster* cluster = nullptr;
        ASSERT_EQ(manager.addCluster("c1", true, file.config(), &cluster), 0u);
        EXPECT_EQ(callOnce(cluster, &trace_), c.status);
        manager.shutdown();
    }
}

// The member's environment carries the library's I/O callbacks: a raw
// secure socket opened on it (as the health pings of later users do) reads
// and writes through them with its user data's time-out.
TEST_F(SoapCallTest, RawSecureSocketOnTheMembersEnvironment) {
    const soaptest::SoapPki& pki = soaptest::SoapPki::get();
    ASSERT_TRUE(pki.ok()) << pki.error();
    soaptest::SoapTestService service({tlsMember()});
    ConfigFile file(memberSettings() + keyDatabaseSettings("soap-test-cluster:c1") + "server = " + service.url(0) +
                    "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    tlk_env_handle env = cluster->members(9)[0]->handlePool()->environment();
    ASSERT_NE(env, nullptr);
    // The ping exchange takes the environment from the configuration, so both must name the same
    // one.
    EXPECT_EQ(cluster->members(9)[0]->handlePool()->config().environment(), env);

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(service.port(0)));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    tlk_soc_handle soc = nullptr;
    ASSERT_EQ(tlk_secure_soc_open(env, &soc), TLK_OK);
    // Seconds in eight bytes, the size exchangeOverTls() passes.
    const int64_t timeout = 5;
    ASSERT_EQ(tlk_attribute_set_buffer(soc, TLK_USER_DATA, reinterpret_cast<const char*>(&timeout), 8), TLK_OK);
    ASSERT_EQ(tlk_attribute_set_numeric_value(soc, TLK_FD, fd), TLK_OK);
    ASSERT_EQ(tlk_secure_soc_init(soc), TLK_OK);
    const std::string request = "GET /soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    int moved = 0;
    ASSERT_EQ(tlk_secure_soc_write(soc, request.data(), static_cast<int>(request.size()), &moved), TLK_OK);
    // Zeroed and read to one byte less than its size, so that it can be used as a C string below.
    char answer[1024] = {};
    ASSERT_EQ(tlk_secure_soc_read(soc, answer, sizeof answer - 1, &moved), TLK_OK);
    EXPECT_EQ(std::string(answer, static_cast<size_t>(moved)).rfind("HTTP/1.", 0), 0u);
    EXPECT_THAT(std::string(answer), HasSubstr(" 200 "));
    tlk_secure_soc_close(&soc);
    close(fd);

    // The callbacks themselves: a read never waits, and the wait ends
    // with the time-out of the user data when nothing comes.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The wait callback reads four bytes of user data, so an int32_t will do when it is called
    // directly.
    const int32_t oneSecond = 1;
    char* user = const_cast<char*>(reinterpret_cast<const char*>(&oneSecond));
    char byte;
    // Cleared so that the EAGAIN is known to come from this read.
    errno = 0;
    EXPECT_EQ(dvw_soap_tlk_read_callback(pair[0], &byte, 1, user), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(dvw_soap_tlk_wait_callback(pair[0], TLK_IO_WAIT_READ, 0, user), 0);
    // A time-out already spent ends the wait at once.
    EXPECT_EQ(dvw_soap_tlk_wait_callback(pair[0], TLK_IO_WAIT_READ, 1000, user), 0);
    // Makes pair[0] readable, which turns the result of the next wait from 0 to 1.
    EXPECT_EQ(dvw_soap_tlk_write_callback(pair[1], const_cast<char*>("x"), 1, nullptr), 1);
    EXPECT_EQ(dvw_soap_tlk_wait_callback(pair[0], TLK_IO_WAIT_READ, 0, user), 1);
    EXPECT_EQ(dvw_soap_tlk_read_callback(pair[0], &byte, 1, nullptr), 1);
    close(pair[0]);
    close(pair[1]);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Encodes on its own, so that the expected headers do not come from the library's encoder. The
// bytes of u:p form 0x753a70, cut into 29, 19, 41 and 48, which are the digits d, T, p and w.
std::string base64(const std::string& in) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2, because size() - 2 would wrap for inputs under two bytes.
    for (; i + 2 < in.size(); i += 3) {
        // Through unsigned char, or bytes from 0x80 up would be sign-extended into the other
        // digits where char is signed.
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    // One byte left fills two digits, two bytes left fill three: u gives dQ== and u: gives dTo=.
    if (i + 1 == in.size()) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

// Sets one value through the local administration interface, where 1 is the result expected for
// success. An ASSERT leaves just this helper, so the calling test goes on after a failure here.
void setSecret(const std::string& file, const char* stanza, const char* key, const char* value) {
    ytadmin_context* context = nullptr;
    ytadmin_response* response = nullptr;
    ASSERT_EQ(ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &context, &response), 1);
    ytadmin_free(response);
    ASSERT_EQ(ytadmin_cfg_setvalue(context, file.c_str(), stanza, key, value, &response), 1);
    ytadmin_free(response);
    ytadmin_context_delete(context, &response);
    ytadmin_free(response);
    // The context's memory is released separately, after ytadmin_context_delete() has used it.
    ytadmin_free(context);
}

// Collects trace lines at level 9 and messages through set-up, a good call, a failing call and
// shutdown, then searches them for the basic-authentication password, its encoded form and the key
// database password.
TEST_F(SoapCallTest, NoPasswordReachesATraceLineOrAMessage) {
    const soaptest::SoapPki& pki = soaptest::SoapPki::get();
    ASSERT_TRUE(pki.ok()) << pki.error();
    const std::string password = "Sekr1t-pa55w0rd";
    const std::string databasePassword = readAll(pki.stash());
    // An empty string is contained in every text and would spoil the last check.
    ASSERT_FALSE(databasePassword.empty());
    soaptest::SoapTestService service({tlsMember(), {}});
    ConfigFile file(memberSettings() + keyDatabaseSettings("soap-test-cluster:c1") + "basic-auth-user = soap-user\n" +
                    "server = " + service.url(0) + "\n");
    // The password is a protected value: it is nowhere in the file.
    setSecret(file.path(), "soap-test-cluster:c1", "basic-auth-passwd", password.c_str());
    EXPECT_THAT(readAll(file.path()), Not(HasSubstr(password)));

    // Static for the captureless writer, and locked because lines can come from several threads.
    static std::mutex linesLock;
    static std::vector<std::string> lines;
    lines.clear();
    kv_trace_set_writer(
        [](const char*, const char*, int, int, const char* text, void*) {
            std::lock_guard<std::mutex> hold(linesLock);
            lines.push_back(text);
        },
        nullptr);
    kv_trace_set_level(trace_.component(), 9);
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    // Brings the messages and trace lines of a failing call into the search.
    service.command("default 0 drop");
    EXPECT_EQ(callOnce(cluster, &trace_), QNFWA1074E);
    // Shut down while the writer is still set, so that lines traced by the shutdown are searched
    // too.
    manager_.shutdown();
    kv_trace_set_level(trace_.component(), 0);
    kv_trace_set_writer(nullptr, nullptr);

    // The password was sent, and nothing else shows it.
    const auto requests = service.operations(0);
    ASSERT_FALSE(requests.empty());
    // Proves that the password was in use; otherwise its absence below would say nothing.
    EXPECT_EQ(requests[0].header("Authorization"), "Basic " + base64("soap-user:" + password));
    std::lock_guard<std::mutex> hold(linesLock);
    // Guards against a writer that was hardly called and left nothing to search.
    EXPECT_GT(lines.size(), 10u);
    std::vector<std::string> everything = lines;
    for (const auto& record : capture_->records()) everything.push_back(record.text);
    EXPECT_GE(capture_->records().size(), 2u);
    for (const std::string& text : everything) {
        EXPECT_THAT(text, Not(HasSubstr(password)));
        // Base64 is reversible, so the encoded pair counts as the password itself.
        EXPECT_THAT(text, Not(HasSubstr(base64("soap-user:" + password))));
        EXPECT_THAT(text, Not(HasSubstr(databasePassword)));
    }
}

TEST_F(SoapCallTest, PasswordForAPlainMemberIsSentButWarnedAbout) {
    soaptest::SoapTestService service(1);
    ConfigFile file(memberSettings() + "[soap-test-cluster:c1]\nbasic-auth-user = u\nbasic-auth-passwd = p\nserver = " +
                    service.url(0) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    // Checked before the call, so the warning is known to come from adding the cluster.
    EXPECT_EQ(countOf(QNFWA2857W), 1);
    EXPECT_EQ(capture_->textOf(QNFWA2857W), "QNFWA2857W   Cluster member (URL " + service.url(0) +
                                                ") of cluster c1 sends its basic-authentication password without TLS.");
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    EXPECT_EQ(service.operations(0)[0].header("Authorization"), "Basic dTpw");
}

}  // namespace
