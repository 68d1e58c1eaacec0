// The SOAP engine against the stand-in SOAP service on 127.0.0.1: the wire
// form it writes, what it reads back from answers, faults, transport
// failures, keep-alive, TLS through a toolkit environment, and answers it
// must refuse.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "soap_test_pki.h"
#include "soap_test_service.h"
#include "soap_test_stub.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/serving_threads.h"
#include "kvtest/private_network.h"
#include "tlk/tlk.h"

namespace {

using namespace soaptest;
using ::testing::HasSubstr;

constexpr const char* kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";

// The percent-encoding of the service's command values.
std::string encoded(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '<' || c == '>' || c == '/' || c == ':' || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// One operation of the test service (pings follow other commands).
int call(TestStub& stub) { return stub.testOp(1, "x", false, {}); }

Pair* pair(const char* key, int number) {
    auto* p = new Pair();
    p->key = strdup(key);
    p->number = number;
    return p;
}

TEST(SoapEngine, RequestWireFormIsTheEnvelopeAsWritten) {
    SoapTestService service(1);
    service.command("default 0 result=5");
    TestStub stub(service.url(0).c_str());
    std::unique_ptr<Pair> first(pair("k1", 7));
    EXPECT_EQ(stub.testOp(-42, "a <b> & \"c\" \xc3\xa9\xe2\x82\xac", true, {first.get(), nullptr}), 5);

    const auto requests = service.operations(0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/soap/test");
    EXPECT_EQ(requests[0].header("SOAPAction"), "\"testOp\"");
    EXPECT_EQ(requests[0].header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(requests[0].body,
              std::string(kEnvelopeStart) +
                  "<soapenv:Body><ns1:testOp xmlns:ns1=\"urn:kv:soap:test\"><ns1:count>-42</ns1:count>"
                  "<ns1:text>a &lt;b&gt; &amp; \"c\" \xc3\xa9\xe2\x82\xac</ns1:text><ns1:flag>true</ns1:flag>"
                  "<ns1:data><ns1:key>k1</ns1:key><ns1:number>7</ns1:number></ns1:data>"
                  "<ns1:data xsi:nil=\"true\"/></ns1:testOp></soapenv:Body></soapenv:Envelope>");
}

TEST(SoapEngine, HeaderBlocksGoUnderTheEnvelopeHeader) {
    SoapTestService service(1);
    TestStub stub(service.url(0).c_str());
    const char* wsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
    HeaderBlock* security = stub.createSOAPHeaderBlock("Security", wsse, "wsse");
    HeaderBlock* token = security->createChild("BinarySecurityToken", "wsse", wsse);
    token->addAttribute("ValueType", "urn:kv:pac");
    token->addAttribute("EncodingType", "urn:kv:\"b64\"");
    token->setText("QUJD&<");
    stub.ping();
    stub.deleteSOAPHeaderBlocks();
    stub.ping();

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[0].body,
                HasSubstr(std::string(kEnvelopeStart) + "<soapenv:Header><wsse:Security xmlns:wsse=\"" + wsse +
                          "\"><wsse:BinarySecurityToken ValueType=\"urn:kv:pac\" "
                          "EncodingType=\"urn:kv:&quot;b64&quot;\">QUJD&amp;&lt;</wsse:BinarySecurityToken>"
                          "</wsse:Security></soapenv:Header><soapenv:Body>"));
    EXPECT_THAT(requests[1].body, HasSubstr(std::string(kEnvelopeStart) + "<soapenv:Body>"));
}

TEST(SoapEngine, RecordedAnswerReadsIntoNestedTypesArraysAndNilElements) {
    SoapTestService service(1);
    service.command("default 0 raw=" + sourcePath("platform/soap/tests/data/record_answer.xml"));
    TestStub stub(service.url(0).c_str());
    std::unique_ptr<Record> r = stub.recordOp();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->key, "a <b> & \"c\" \xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(r->number, -42);
    EXPECT_EQ(r->flag, true_);
    ASSERT_NE(r->inner, nullptr);
    EXPECT_STREQ(r->inner->key, "inside");
    EXPECT_EQ(r->inner->number, 3);
    ASSERT_EQ(r->items.size(), 3u);
    EXPECT_STREQ(r->items[0]->key, "k1");
    EXPECT_EQ(r->items[0]->number, 7);
    // A nil element is an object whose fields are absent.
    ASSERT_NE(r->items[1], nullptr);
    EXPECT_EQ(r->items[1]->key, nullptr);
    EXPECT_EQ(r->items[1]->number, 0);
    EXPECT_STREQ(r->items[2]->key, "unqualified");
    EXPECT_EQ(r->items[2]->number, 9);
}

TEST(SoapEngine, AnyContentRoundTripsByteForByte) {
    SoapTestService service(1);
    service.command("default 0 echo");
    TestStub stub(service.url(0).c_str());
    const std::vector<std::string> pieces = {
        "<x:Request xmlns:x=\"urn:oasis:names:tc:xacml:2.0:context:schema:os\">\n  <x:Subject a='1'  b=\"2\">",
        "t&amp;xt &#233; \xc3\xa9<![CDATA[<raw>]]></x:Subject><!-- kept -->",
        "<ns1:in>prefix of the request</ns1:in></x:Request>"};
    std::string whole;
    for (const std::string& p : pieces) whole += p;
    EXPECT_EQ(stub.anyOp(pieces), whole);
}

TEST(SoapEngine, FaultsBecomeOtherFaultExceptionsWithCode71) {
    SoapTestService service(1);
    TestStub stub(service.url(0).c_str());
    service.command("next 0 fault=soapenv:Server string=" + encoded("It broke & stayed") + " actor=urn:kv:actor detail=" +
                    encoded("<t:Fault xmlns:t=\"urn:kv:soap:test\">the simple detail</t:Fault>"));
    try {
        call(stub);
        FAIL() << "no exception";
    } catch (const OtherFaultException& e) {
        EXPECT_EQ(e.getExceptionCode(), 71);
        EXPECT_EQ(e.getFaultCode(), "soapenv:Server");
        EXPECT_EQ(e.getFaultString(), "It broke & stayed");
        EXPECT_EQ(e.getFaultActor(), "urn:kv:actor");
        EXPECT_EQ(e.getFaultDetail(), "the simple detail");
    }
    // Without a detail the exception carries the whole fault as it came.
    service.command("next 0 fault=soapenv:Client string=nope");
    try {
        call(stub);
        FAIL() << "no exception";
    } catch (const OtherFaultException& e) {
        EXPECT_EQ(e.getExceptionCode(), 71);
        EXPECT_EQ(e.getFaultDetail(),
                  "<soapenv:Fault><faultcode>soapenv:Client</faultcode><faultstring>nope</faultstring></soapenv:Fault>");
    }
}

TEST(SoapEngine, TransportAndAnswerFailuresRaiseEngineExceptions) {
    SoapTestService service(1);
    struct Case {
        const char* what;
        std::string action;
        int code;
    } cases[] = {
        {"dropped connection", "drop", AXISC_TRANSPORT},
        {"no answer within the time-out", "silence", AXISC_TIMEOUT},
        {"HTTP 500 without a SOAP body", "status=500 body=" + encoded("<html>oops</html>"), AXISC_HTTP_STATUS},
        {"HTTP 404", "status=404 body=gone", AXISC_HTTP_STATUS},
        {"an answer that is not XML", "status=200 body=" + encoded("hello, world"), AXISC_XML},
        {"XML that is no envelope", "status=200 body=" + encoded("<a/>"), AXISC_NOT_SOAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestStub stub(service.url(0).c_str());
        stub.setTransportTimeout(1);
        ASSERT_TRUE(service.command("next 0 " + c.action));
        try {
            call(stub);
            ADD_FAILURE() << "no exception";
        } catch (const OtherFaultException&) {
            ADD_FAILURE() << "a fault";
        } catch (const AxisException& e) {
            EXPECT_EQ(e.getExceptionCode(), c.code) << e.what();
        }
    }
    // Nothing listening: a bound socket that never listens refuses.
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/soap/test";
    TestStub stub(url.c_str());
    try {
        call(stub);
        ADD_FAILURE() << "no exception";
    } catch (const AxisException& e) {
        EXPECT_EQ(e.getExceptionCode(), AXISC_TRANSPORT) << e.what();
    }
    close(closed);
}

TEST(SoapEngine, SessionMaintenanceKeepsOneConnectionForAllCalls) {
    SoapTestService service(1);
    TestStub stub(service.url(0).c_str());
    stub.setMaintainSession(true);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(call(stub), 0);
    std::set<int> ports;
    for (const auto& r : service.requests()) ports.insert(r.peerPort);
    EXPECT_EQ(service.requests().size(), 10u);
    EXPECT_EQ(ports.size(), 1u);

    // Without it every request has a connection of its own.
    TestStub fresh(service.url(0).c_str());
    for (int i = 0; i < 3; ++i) fresh.ping();
    ports.clear();
    const auto all = service.requests();
    for (size_t i = 10; i < all.size(); ++i) ports.insert(all[i].peerPort);
    EXPECT_EQ(ports.size(), 3u);
}

TEST(SoapEngine, BasicAuthenticationAndTransportProperties) {
    SoapTestService service(1);
    TestStub stub(service.url(0).c_str());
    stub.setUsername("soap-user");
    stub.setPassword("pa:ss word");
    stub.setTransportProperty("SOAPAction", "urn:kv:action");
    stub.setTransportProperty("X-Kv-Test", "one");
    call(stub);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    // "soap-user:pa:ss word" in base64.
    EXPECT_EQ(requests[0].header("Authorization"), "Basic c29hcC11c2VyOnBhOnNzIHdvcmQ=");
    EXPECT_EQ(requests[0].header("SOAPAction"), "\"urn:kv:action\"");
    EXPECT_EQ(requests[0].header("X-Kv-Test"), "one");
}

// Answers that must be refused, read as if they had come over the wire.
TEST(SoapEngine, MalformedAnswersAreRefused) {
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "<a>";
    const std::string envelope = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">";
    struct Case {
        const char* what;
        std::string answer;
        int code;
    } cases[] = {
        {"not XML", "not xml at all", AXISC_XML},
        {"empty", "", AXISC_XML},
        {"truncated", envelope + "<soapenv:Body><t:x xmlns:t=\"urn:a\"><t:y>1</t:y>", AXISC_XML},
        {"nested without bound", envelope + "<soapenv:Body>" + deep, AXISC_XML},
        {"an entity declared",
         "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY big \"xxxxxxxx\">]>" + envelope +
             "<soapenv:Body><x>&big;</x></soapenv:Body></soapenv:Envelope>",
         AXISC_XML},
        {"an external entity",
         "<!DOCTYPE e SYSTEM \"file:///etc/passwd\">" + envelope + "<soapenv:Body/></soapenv:Envelope>", AXISC_XML},
        {"an undeclared entity", envelope + "<soapenv:Body><x>&nope;</x></soapenv:Body></soapenv:Envelope>", AXISC_XML},
        {"not SOAP 1.1", "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Body/></Envelope>",
         AXISC_NOT_SOAP},
        {"no body", envelope + "<soapenv:Header/></soapenv:Envelope>", AXISC_NOT_SOAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestStub stub;
        Call* call = stub.getCall();
        ASSERT_EQ(call->initialize(DOC_PROVIDER), AXIS_SUCCESS);
        try {
            call->readAnswer(c.answer.data(), c.answer.size(), 200);
            ADD_FAILURE() << "accepted";
        } catch (const AxisException& e) {
            EXPECT_EQ(e.getExceptionCode(), c.code) << e.what();
        }
    }
    // Values that are not of their type fail the reader.
    const std::string bad = envelope +
                            "<soapenv:Body><t:pingResponse xmlns:t=\"urn:kv:soap:test\"><t:pingReturn>12abc"
                            "</t:pingReturn></t:pingResponse></soapenv:Body></soapenv:Envelope>";
    TestStub stub;
    Call* call = stub.getCall();
    call->initialize(DOC_PROVIDER);
    call->readAnswer(bad.data(), bad.size(), 200);
    ASSERT_EQ(call->checkMessage("pingResponse", kTestNs), AXIS_SUCCESS);
    EXPECT_THROW(call->getElementAsInt("pingReturn", kTestNs), AxisException);
}

TEST(SoapEngine, AnswerLargerThanTheLimitFails) {
    SoapTestService service(1);
    service.command("default 0 result=" + std::string(5000, 'x'));
    TestStub stub(service.url(0).c_str());
    stub.setAnswerLimit(1024);
    try {
        call(stub);
        ADD_FAILURE() << "accepted";
    } catch (const AxisException& e) {
        EXPECT_EQ(e.getExceptionCode(), AXISC_TOO_LARGE) << e.what();
    }
}

// An initialised client environment over the test key database.
struct Environment {
    tlk_env_handle env = nullptr;
    explicit Environment(const char* label = "client") {
        const SoapPki& pki = SoapPki::get();
        EXPECT_EQ(tlk_environment_open(&env), TLK_OK);
        tlk_attribute_set_buffer(env, TLK_KEYRING_FILE, pki.db().c_str(), 0);
        tlk_attribute_set_buffer(env, TLK_KEYRING_STASH_FILE, pki.stash().c_str(), 0);
        if (label != nullptr) tlk_attribute_set_buffer(env, TLK_KEYRING_LABEL, label, 0);
        const int rc = tlk_environment_init(env);
        EXPECT_EQ(rc, TLK_OK) << tlk_strerror(rc);
    }
    ~Environment() { tlk_environment_close(&env); }
    std::string text() const {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "0x%lx", reinterpret_cast<unsigned long>(env));
        return buffer;
    }
};

TEST(SoapEngine, SecureTransportTrustsTheKeyDatabaseAndChecksAcceptedNamesOrTheHost) {
    const SoapPki& pki = SoapPki::get();
    ASSERT_TRUE(pki.ok()) << pki.error();
    MemberSpec trusted{pki.path("server.pem"), pki.path("server.key"), "", false};
    MemberSpec rogue{pki.path("rogue-server.pem"), pki.path("rogue-server.key"), "", false};
    MemberSpec wantsClient{pki.path("server.pem"), pki.path("server.key"), pki.path("ca.pem"), false};
    MemberSpec oldTls{pki.path("server.pem"), pki.path("server.key"), "", true};
    MemberSpec elsewhere{pki.path("elsewhere-server.pem"), pki.path("elsewhere-server.key"), "", false};
    SoapTestService service({trusted, rogue, wantsClient, oldTls, elsewhere});
    const char* serverDn[] = {"CN=somebody else", SoapPki::kServerDn, nullptr};
    const char* otherDn[] = {"CN=soap server", nullptr};
    const char* elsewhereDn[] = {SoapPki::kElsewhereDn, nullptr};
    struct Case {
        const char* what;
        int member;
        const char** accepted;
        bool succeeds;
    } cases[] = {
        {"server certificate signed by the key database's CA", 0, nullptr, true},
        {"server certificate of another CA", 1, nullptr, false},
        {"accepted names holding the server's subject", 0, serverDn, true},
        {"accepted names without the server's subject", 0, otherDn, false},
        {"server asking for the client certificate", 2, nullptr, true},
        {"server speaking TLS 1.0 only", 3, nullptr, false},
        // Without accepted names the certificate must name the URL's host.
        {"certificate of the key database's CA for another host", 4, nullptr, false},
        {"certificate for another host whose subject is accepted", 4, elsewhereDn, true},
    };
    Environment environment;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestStub stub(service.url(static_cast<size_t>(c.member)).c_str(), APTHTTPS);
        stub.setTransportTimeout(5);
        stub.getCall()->setTransportProperty(SECURE_PROPERTIES, environment.text().c_str());
        if (c.accepted != nullptr) {
            char text[64];
            std::snprintf(text, sizeof text, "valid-dns=0x%lx", reinterpret_cast<unsigned long>(c.accepted));
            ASSERT_EQ(stub.getCall()->setTransportProperty(VALID_DNS_PROPERTY, text), AXIS_SUCCESS);
        }
        try {
            EXPECT_EQ(call(stub), 0);
            EXPECT_TRUE(c.succeeds) << "the request went through";
        } catch (const AxisException& e) {
            EXPECT_FALSE(c.succeeds) << e.what();
            EXPECT_EQ(e.getExceptionCode(), AXISC_TLS) << e.what();
        }
    }
    const auto asked = service.operations(2);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].clientSubject, SoapPki::kClientSubject);
    // Only the servers that passed the checks got a request.
    EXPECT_EQ(service.operations(0).size(), 2u);
    EXPECT_TRUE(service.operations(1).empty());
    EXPECT_TRUE(service.operations(3).empty());
    EXPECT_EQ(service.operations(4).size(), 1u);

    // An https: endpoint without an environment is refused before sending.
    TestStub bare(service.url(0).c_str(), APTHTTPS);
    EXPECT_THROW(call(bare), AxisException);
}

// A member that answers after two seconds, called from a request's
// coroutine on the one serving thread: the exchange runs on the blocking
// pool, and the thread serves another coroutine while it lasts.
TEST(SoapEngine, ASlowMemberLeavesTheServingThreadServing) {
    SoapTestService service(1);
    service.command("default 0 delay=2 result=5");
    kv::fiber::ServingThreads::setCount(1);
    kv::fiber::ServingThreads::acquire();
    std::atomic<int> state{0};  // 1: calling, 2: answered
    std::atomic<int> result{-1};
    std::atomic<int> servedMeanwhile{0};
    const std::string url = service.url(0);
    kv::fiber::ServingThreads::spawn([&] {
        TestStub stub(url.c_str());
        state = 1;
        result = call(stub);
        state = 2;
    });
    kv::fiber::ServingThreads::spawn([&] {
        while (state.load() != 2) {
            if (state.load() == 1) servedMeanwhile++;
            kv::fiber::sleep_ms(20);
        }
    });
    for (int i = 0; i < 3000 && state.load() != 2; ++i) usleep(10000);
    kv::fiber::ServingThreads::release();
    kv::fiber::ServingThreads::setCount(0);
    EXPECT_EQ(state.load(), 2);
    EXPECT_EQ(result.load(), 5);
    EXPECT_GT(servedMeanwhile.load(), 0) << "the serving thread waited in the call";
}

// A loopback-only request connects to loopback addresses alone, whatever
// its endpoint's name resolves to, and sends nothing over a kept connection
// that leads elsewhere. Names resolve in a network of the test's own, whose
// one other address leads nowhere outside the machine.
[[noreturn]] void loopbackOnlyRequests() {
    const std::string far = kvtest::kFarAddress;
    kvtest::enterPrivateNetworkOrEnd("127.0.0.1 near.invalid\n" + far + " far.invalid\n");
    kvtest::RecordingListener listener("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    const std::string port = std::to_string(listener.port());
    std::string failures;
    auto codeOf = [](TestStub& stub) {
        try {
            call(stub);
            return -1;
        } catch (const AxisException& e) {
            return e.getExceptionCode();
        }
    };
    auto requestsAt = [&](const std::string& address) {
        int n = 0;
        for (const auto& c : listener.connections())
            if (c.localAddress == address) n += c.requests;
        return n;
    };
    struct Case {
        std::string host;
        int code;
        bool reaches;
    } cases[] = {
        {"far.invalid", AXISC_TRANSPORT, false},
        {far, AXISC_TRANSPORT, false},
        {"near.invalid", AXISC_HTTP_STATUS, true},
        {"127.0.0.1", AXISC_HTTP_STATUS, true},
    };
    for (const Case& c : cases) {
        TestStub stub(("http://" + c.host + ":" + port + "/soap/test").c_str());
        stub.setLoopbackOnly(true);
        stub.setTransportTimeout(10);
        const int before = requestsAt("127.0.0.1") + requestsAt(far);
        const int code = codeOf(stub);
        if (code != c.code) failures += c.host + ": code " + std::to_string(code) + "\n";
        const int arrived = requestsAt("127.0.0.1") + requestsAt(far) - before;
        if (arrived != (c.reaches ? 1 : 0)) failures += c.host + ": " + std::to_string(arrived) + " requests arrived\n";
    }
    // Not even a connection: nothing leaves for the far address.
    for (const auto& c : listener.connections())
        if (c.localAddress == far) failures += "a loopback-only request connected to " + far + "\n";
    // A stub that kept a connection to the far address sends nothing over it
    // once it is loopback-only.
    TestStub kept(("http://far.invalid:" + port + "/soap/test").c_str());
    kept.setMaintainSession(true);
    kept.setTransportTimeout(10);
    if (codeOf(kept) != AXISC_HTTP_STATUS || requestsAt(far) != 1) failures += "the kept connection was not made\n";
    kept.setLoopbackOnly(true);
    if (const int code = codeOf(kept); code != AXISC_TRANSPORT)
        failures += "the kept connection: code " + std::to_string(code) + "\n";
    if (requestsAt(far) != 1) failures += "a request went over the kept connection\n";
    kvtest::endPrivateNetworkRun(failures);
}

TEST(SoapEngine, ALoopbackOnlyRequestNeverLeavesTheLoopback) {
    kvtest::expectCleanPrivateNetworkRun(loopbackOnlyRequests);
}

}  // namespace
