// The federated token client against the token-service test peer: the
// issue request on the wire, the tokens read back, the configuration it
// refuses, and the member ping.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/XMLString.hpp>

#include "dvwsoap/dvwsoap_timing.h"
#include "kv/kv_trace.h"
#include "kvtest/msg_capture.h"
#include "kvtest/security_service_peer.h"
#include "rvox/dvw_rvoxsso.h"
#include "rvox_test_support.h"
#include "soap_test_pki.h"
#include "wds_msgs.h"
#include "wwa_msgs.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using kvtest::SecurityServicePeer;
using rvoxtest::ConfigFile;
using rvoxtest::clientStanza;
using rvoxtest::clusterStanza;

constexpr const char* kPath = "/TrustServerWST13/services/RequestSecurityToken";
constexpr const char* kStanza = "rvoxsso:/test";
constexpr const char* kWst = "http://docs.oasis-open.org/ws-sx/ws-trust/200512";

std::string text(const XMLCh* x) {
    char* t = xercesc::XMLString::transcode(x);
    std::string out = t != nullptr ? t : "";
    xercesc::XMLString::release(&t);
    return out;
}

// The elements of a SOAP request, parsed with namespaces: "{ns}local" of
// every element in document order, and the attributes of the first one of
// each name.
struct ParsedRequest {
    bool ok = false;
    std::vector<std::string> elements;
    std::map<std::string, std::map<std::string, std::string>> attributes;
    std::map<std::string, std::string> texts;
    int count(const std::string& name) const {
        int n = 0;
        for (const std::string& e : elements) n += e == name;
        return n;
    }
};

void walk(xercesc::DOMNode* node, ParsedRequest* out) {
    for (xercesc::DOMNode* c = node->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
        if (c->getNodeType() != xercesc::DOMNode::ELEMENT_NODE) continue;
        const std::string name = "{" + (c->getNamespaceURI() != nullptr ? text(c->getNamespaceURI()) : "") + "}" +
                                 text(c->getLocalName());
        out->elements.push_back(name);
        if (out->attributes.count(name) == 0) {
            auto& attrs = out->attributes[name];
            xercesc::DOMNamedNodeMap* map = c->getAttributes();
            for (XMLSize_t i = 0; map != nullptr && i < map->getLength(); ++i)
                attrs[text(map->item(i)->getNodeName())] = text(map->item(i)->getNodeValue());
            out->texts[name] = text(c->getTextContent());
        }
        walk(c, out);
    }
}

ParsedRequest parse(const std::string& body) {
    ParsedRequest out;
    xercesc::XercesDOMParser parser;
    parser.setDoNamespaces(true);
    parser.setLoadExternalDTD(false);
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(body.data()), body.size(), "request");
    try {
        parser.parse(source);
    } catch (...) {
        return out;
    }
    if (parser.getErrorCount() != 0 || parser.getDocument() == nullptr) return out;
    walk(parser.getDocument(), &out);
    out.ok = true;
    return out;
}

class RvoxClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        ASSERT_TRUE(peer_.started());
        ASSERT_EQ(dvw_rvoxsso_init(&handle_), 0u);
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override {
        dvw_rvoxsso_client_shutdown(&client_);
        EXPECT_EQ(client_, nullptr);
        dvw_rvoxsso_shutdown(&handle_);
        EXPECT_EQ(handle_, nullptr);
        dvwsoap_timing::setForTests(0, 0);
    }

    // A client of the stanza with the keys given, over the peer.
    unsigned long makeClient(std::map<std::string, std::string> keys = {}, const std::string& clusterExtra = "") {
        file_ = std::make_unique<ConfigFile>(clientStanza(kStanza, std::move(keys)) +
                                             clusterStanza("sts", peer_.url(kPath), clusterExtra));
        return dvw_rvoxsso_client_init(handle_, kStanza, file_->config(), &client_);
    }

    // Asks for `count` tokens; the texts are kept and the records freed.
    unsigned long request(int count, std::vector<std::string>* texts, std::vector<int64_t>* expiries = nullptr) {
        std::vector<dvw_rvoxsso_sec_token_t> tokens(static_cast<size_t>(count) + 1, {nullptr, -1});
        const unsigned long status = dvw_rvoxsso_request_security_token_from_pac(client_, "PACTEXT", tokens.data(), count);
        EXPECT_EQ(tokens[static_cast<size_t>(count)].expires, -1) << "a record past the count was touched";
        texts->clear();
        for (int i = 0; i < count; ++i) {
            texts->push_back(tokens[i].token != nullptr ? tokens[i].token : "<none>");
            if (expiries != nullptr) expiries->push_back(tokens[i].expires);
            std::free(tokens[i].token);
        }
        return status;
    }

    kvtest::MessageCapture* capture_ = nullptr;
    SecurityServicePeer peer_{SecurityServicePeer::Service::sts};
    std::unique_ptr<ConfigFile> file_;
    dvw_rvoxsso_handle_t handle_ = nullptr;
    dvw_rvoxsso_client_t client_ = nullptr;
};

TEST_F(RvoxClientTest, IssueRequestCarriesThePacAndTheCountAndTheTokensComeBack) {
    ASSERT_EQ(makeClient({{"service-name", "backend-service"}}), 0u);
    EXPECT_STREQ(dvw_rvoxsso_token_type(client_), DVW_RVOXSSO_KERBEROS_TOKEN_TYPE);
    EXPECT_EQ(dvw_rvoxsso_renewal_window(client_), 30);
    std::vector<std::string> tokens;
    std::vector<int64_t> expiries;
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(request(2, &tokens, &expiries), 0u) << capture_->records().size();
    EXPECT_EQ(tokens, (std::vector<std::string>{"Token1", "Token2"}));
    for (int64_t e : expiries) {
        EXPECT_GE(e, before + 3600 - 5);
        EXPECT_LE(e, before + 3600 + 60);
    }

    const auto issued = peer_.requests("issue");
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].path, kPath);
    EXPECT_EQ(issued[0].header("SOAPAction"), "\"null\"");
    const ParsedRequest body = parse(issued[0].body);
    ASSERT_TRUE(body.ok) << issued[0].body;
    const std::string wsse = "{http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd}";
    const std::string wst = std::string("{") + kWst + "}";
    const std::string wsa = "{http://schemas.xmlsoap.org/ws/2004/08/addressing}";
    EXPECT_EQ(body.count(wsse + "Security"), 1);
    EXPECT_EQ(body.texts.at(wsse + "BinarySecurityToken"), "PACTEXT");
    EXPECT_EQ(body.count(wst + "RequestSecurityTokenCollection"), 1);
    EXPECT_EQ(body.count(wst + "RequestSecurityToken"), 1);
    EXPECT_EQ(body.attributes.at("{urn:corvane:names:XRVOX}VOXClaims").at("NumberOfTokens"), "2");
    EXPECT_EQ(body.attributes.at(wst + "Claims").at("Dialect"), "urn:corvane:names:XRVOX");
    EXPECT_EQ(body.texts.at(wst + "RequestType"), std::string(kWst) + "/Issue");
    EXPECT_EQ(body.texts.at(wst + "TokenType"), DVW_RVOXSSO_KERBEROS_TOKEN_TYPE);
    EXPECT_EQ(body.texts.at(wsa + "Address"), "http://backend.example/app");
    EXPECT_EQ(body.texts.at(wsa + "ServiceName"), "backend-service");
    EXPECT_EQ(body.count("{http://schemas.xmlsoap.org/ws/2004/09/policy}AppliesTo"), 1);
    // The issuer's address follows the applies-to one.
    EXPECT_EQ(body.count(wst + "Issuer"), 1);
    EXPECT_EQ(body.count(wsa + "Address"), 2);
    EXPECT_THAT(issued[0].body, HasSubstr(">dvwebrte-sts-client</"));
}

TEST_F(RvoxClientTest, AnswersFillTheRecordsInOrderAndLeaveTheRestCleared) {
    struct Case {
        const char* issue;  // the peer's answers
        int asked;
        std::vector<std::string> tokens;
        bool expiring;
        std::map<std::string, std::string> keys;
    };
    const std::vector<Case> cases = {
        {"issue count=3", 3, {"Token1", "Token2", "Token3"}, true, {}},
        {"issue count=1", 3, {"Token1", "<none>", "<none>"}, true, {}},
        {"issue count=3", 1, {"Token1"}, true, {}},
        {"issue count=0", 0, {}, true, {}},
        {"issue noexpires", 1, {"Token1"}, false, {}},
        {"issue lifetime=60 notoken", 2, {"<none>", "<none>"}, true, {}},
        {"issue expires=2030-01-02T03:04:05.5Z", 1, {"<none>"}, true, {}},
        {"issue xml", 1, {"<xrvox:Token xmlns:xrvox=\"urn:corvane:names:XRVOX\">Token1</xrvox:Token>"}, true, {}},
        {"issue", 1,
         {"<wsse:BinarySecurityToken xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-"
          "secext-1.0.xsd\" ValueType=\"http://docs.oasis-open.org/wss/oasis-wss-kerberos-token-profile-1.1#GSS_"
          "Kerberosv5_AP_REQ\">Token1</wsse:BinarySecurityToken>"},
         true,
         {{"preserve-xml-token", "true"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.issue) + " asked " + std::to_string(c.asked));
        ASSERT_TRUE(peer_.command("clear"));
        ASSERT_TRUE(peer_.command(c.issue));
        dvw_rvoxsso_client_shutdown(&client_);
        ASSERT_EQ(makeClient(c.keys), 0u);
        std::vector<std::string> tokens;
        std::vector<int64_t> expiries;
        EXPECT_EQ(request(c.asked, &tokens, &expiries), 0u);
        EXPECT_EQ(tokens, c.tokens);
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (tokens[i] == "<none>") {
                EXPECT_EQ(expiries[i], 0) << "a cleared record has no expiry";
            } else {
                EXPECT_EQ(expiries[i] != 0, c.expiring);
            }
        }
        EXPECT_THAT(peer_.requests("issue").back().body,
                    HasSubstr("NumberOfTokens=\"" + std::to_string(c.asked) + "\""));
    }
    // A fractional-seconds expiry is reported, and so is a missing token.
    EXPECT_THAT(capture_->codes(), ::testing::Contains(QNFDS0451E));
    EXPECT_THAT(capture_->codes(), ::testing::Contains(QNFDS0453E));
}

TEST_F(RvoxClientTest, TokenTypeAliasIsExactAndCaseSensitive) {
    const std::pair<const char*, const char*> cases[] = {
        {"kerberos", DVW_RVOXSSO_KERBEROS_TOKEN_TYPE},
        {"Kerberos", "Kerberos"},
        {"urn:example:token#x", "urn:example:token#x"},
    };
    for (const auto& [configured, sent] : cases) {
        dvw_rvoxsso_client_shutdown(&client_);
        ASSERT_EQ(makeClient({{"token-type", configured}}), 0u) << configured;
        EXPECT_STREQ(dvw_rvoxsso_token_type(client_), sent);
        std::vector<std::string> tokens;
        ASSERT_EQ(request(1, &tokens), 0u);
        const ParsedRequest body = parse(peer_.requests("issue").back().body);
        EXPECT_EQ(body.texts.at(std::string("{") + kWst + "}TokenType"), sent) << configured;
    }
}

TEST_F(RvoxClientTest, RefusedConfigurations) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> keys;
        unsigned long logged;  // 0: nothing particular
    };
    const std::vector<Case> cases = {
        {"no cluster name", {{"rvox-cluster-name", "-"}}, 0},
        {"no token type", {{"token-type", "-"}}, 0},
        {"no applies-to", {{"applies-to", "-"}}, 0},
        {"no renewal window", {{"renewal-window", "-"}}, 0},
        {"no preserve-xml-token", {{"preserve-xml-token", "-"}}, 0},
        {"renewal window with letters", {{"renewal-window", "10s"}}, QNFWA2058E},
        {"preserve-xml-token yes", {{"preserve-xml-token", "yes"}}, QNFWA2023E},
        {"placeholder in applies-to", {{"applies-to", "http://a/XXXXXX"}}, QNFWA2023E},
        {"placeholder in the token type", {{"token-type", "urn:XXXXXX"}}, QNFWA2023E},
    };
    for (const Case& c : cases) {
        capture_->clear();
        EXPECT_EQ(makeClient(c.keys), QNFDS0300E) << c.label;
        EXPECT_EQ(client_, nullptr) << c.label;
        if (c.logged != 0) {
            EXPECT_THAT(capture_->codes(), ::testing::Contains(c.logged)) << c.label;
        }
    }
    // The message names the key whose value holds the placeholder.
    capture_->clear();
    EXPECT_EQ(makeClient({{"applies-to", "http://a/XXXXXX"}}), QNFDS0300E);
    EXPECT_THAT(capture_->textOf(QNFWA2023E), HasSubstr("applies-to"));

    // Accepted: without a service name none is sent. (The stanza reader
    // takes a key written without a value for a missing one.)
    dvw_rvoxsso_client_shutdown(&client_);
    ASSERT_EQ(makeClient({{"renewal-window", "0"}, {"service-name", "-"}}), 0u);
    EXPECT_EQ(dvw_rvoxsso_renewal_window(client_), 0);
    std::vector<std::string> tokens;
    ASSERT_EQ(request(1, &tokens), 0u);
    EXPECT_THAT(peer_.requests("issue").back().body, Not(HasSubstr("ServiceName")));
}

TEST_F(RvoxClientTest, AFaultIsAMissingAnswer) {
    ASSERT_EQ(makeClient(), 0u);
    ASSERT_TRUE(peer_.command("fault soapenv:Server"));
    std::vector<std::string> tokens;
    EXPECT_EQ(request(2, &tokens), QNFDS0454E);
    EXPECT_EQ(tokens, (std::vector<std::string>{"<none>", "<none>"}));
    EXPECT_THAT(capture_->codes(), ::testing::Contains(QNFWA2852E));
    EXPECT_THAT(capture_->textOf(QNFDS0453E), HasSubstr("RequestSecurityTokenResponse"));
}

TEST_F(RvoxClientTest, MembersArePingedEveryIntervalWithTheClientsAgent) {
    dvwsoap_timing::setForTests(200, 0);
    ASSERT_EQ(makeClient(), 0u);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 600 && peer_.count("ping") < 3; ++i) usleep(50 * 1000);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto pings = peer_.requests("ping");
    ASSERT_GE(pings.size(), 3u) << "the member is pinged also while it answers";
    // About one per interval: never a burst.
    EXPECT_LE(static_cast<double>(pings.size()), elapsed / 0.2 + 3);
    EXPECT_EQ(pings[0].method, "GET");
    EXPECT_EQ(pings[0].path, kPath);
    EXPECT_EQ(pings[0].header("User-Agent"), "Corvane Bexolin Davrel (Vortane)");
    EXPECT_EQ(pings[0].header("Host"), "127.0.0.1");
    EXPECT_EQ(pings[0].header("Accept"), "*/*");
    EXPECT_EQ(pings[0].header("Authorization"), "");
}

TEST_F(RvoxClientTest, BasicAuthenticationOfTheMemberReachesThePing) {
    dvwsoap_timing::setForTests(200, 0);
    ASSERT_EQ(makeClient({}, "basic-auth-user = stsuser\nbasic-auth-passwd = stspass\n"), 0u);
    for (int i = 0; i < 600 && peer_.count("ping") < 1; ++i) usleep(50 * 1000);
    const auto pings = peer_.requests("ping");
    ASSERT_FALSE(pings.empty());
    EXPECT_EQ(pings[0].header("Authorization"), "Basic c3RzdXNlcjpzdHNwYXNz");
}

TEST(RvoxClientTls, TokensAndPingsOverTls) {
    const soaptest::SoapPki& pki = soaptest::SoapPki::get();
    ASSERT_TRUE(pki.ok()) << pki.error();
    kvtest::MessageCapture::get();
    dvwsoap_timing::setForTests(200, 0);
    SecurityServicePeer peer(SecurityServicePeer::Service::sts, pki.path("server.pem"), pki.path("server.key"));
    ASSERT_TRUE(peer.started());
    ConfigFile file(clientStanza(kStanza) +
                    clusterStanza("sts", peer.url(kPath),
                                  "ssl-keyfile = " + pki.db() + "\nssl-keyfile-stash = " + pki.stash() +
                                      "\nssl-keyfile-label = client\n"));
    dvw_rvoxsso_handle_t handle = nullptr;
    ASSERT_EQ(dvw_rvoxsso_init(&handle), 0u);
    dvw_rvoxsso_client_t client = nullptr;
    ASSERT_EQ(dvw_rvoxsso_client_init(handle, kStanza, file.config(), &client), 0u);
    dvw_rvoxsso_sec_token_t tokens[2] = {};
    EXPECT_EQ(dvw_rvoxsso_request_security_token_from_pac(client, "PACTEXT", tokens, 2), 0u);
    EXPECT_STREQ(tokens[0].token, "Token1");
    EXPECT_STREQ(tokens[1].token, "Token2");
    std::free(tokens[0].token);
    std::free(tokens[1].token);
    for (int i = 0; i < 600 && peer.count("ping") < 1; ++i) usleep(50 * 1000);
    EXPECT_GE(peer.count("ping"), 1u) << "the TLS ping reaches the member";
    dvw_rvoxsso_client_shutdown(&client);
    dvw_rvoxsso_shutdown(&handle);
    dvwsoap_timing::setForTests(0, 0);
}

// Trace lines at the highest level.
std::mutex g_traceMutex;
std::string g_traced;
void collect(const char*, const char*, int, int, const char* text, void*) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_traced += text;
    g_traced += '\n';
}

TEST_F(RvoxClientTest, NoPacOrTokenInTheTraceAtTheHighestLevel) {
    kv_trace_set_writer(collect, nullptr);
    ASSERT_EQ(kv_trace_set_level_by_name("kvweb.sso.rvox", 9), 0u);
    dvwsoap_timing::setForTests(200, 0);
    ASSERT_EQ(makeClient({}, "basic-auth-user = stsuser\nbasic-auth-passwd = stspass\n"), 0u);
    std::vector<std::string> tokens;
    ASSERT_EQ(request(2, &tokens), 0u);
    for (int i = 0; i < 600 && peer_.count("ping") < 1; ++i) usleep(50 * 1000);
    kv_trace_set_level_by_name("kvweb.sso.rvox", 0);
    kv_trace_set_writer(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_traceMutex);
    EXPECT_THAT(g_traced, HasSubstr("Token request status"));
    for (const char* secret : {"PACTEXT", "Token1", "Token2", "stspass", "c3RzdXNlcjpzdHNwYXNz"})
        EXPECT_THAT(g_traced, Not(HasSubstr(secret))) << secret;
}

}  // namespace
