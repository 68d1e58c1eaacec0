// Building back-end servers from their records and what follows from it:
// refused records, an unresolvable host that still loads, conflicts between
// two servers of one junction, the aliases of absolute URLs, conversion back
// into a record, the connection's local address, and directory listings from
// a back end's query-contents program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/TCPConnection.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "jctremote_support.h"
#include "junctions/JunctionConfig.h"
#include "junctions/remote/TCPJunctionServer.h"
#include "junctions/tarv_dirlist.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

using jctremote_test::answer;
using jctremote_test::BackEnd;
using jctremote_test::makeRequest;
using jctremote_test::readAndClose;
using jctremote_test::serverRecord;

// A TLS-typed kind that talks plain TCP: enough to meet a TCP server of
// another kind at one junction, and to see what a TLS kind's listing sends.
class OtherKindServer : public ThirdPartyServer {
  public:
    explicit OtherKindServer(const kv_uuid_t& uuid) : ThirdPartyServer(uuid) {}
    ~OtherKindServer() override { stopMonitor(); }
    uint32_t getType() const override { return JCT_TYPE_SSL; }
    void getURLInfo(std::string* scheme, uint16_t* port) const override {
        *scheme = "https";
        *port = 443;
    }
    unsigned long openConnection(const sockaddr* address, socklen_t length,
                                 DuplexByteStream** stream) override {
        auto* tcp = new TCPConnection();
        const unsigned long status = tcp->openConnection(nullptr, address, length);
        if (status != 0) {
            delete tcp;
            return status;
        }
        *stream = new BufferedDuplexStream(tcp, true);
        return 0;
    }
};

std::vector<std::string> aliasesOf(const JunctionServer& server) {
    std::vector<std::string> list;
    server.getAliases(&list);
    return list;
}

class JctRemoteServerBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        kx_config_reset();
        kxcfg.junction_http_timeout = 30;
        ASSERT_EQ(0ul, config_.initialize("/jct"));
    }
    void TearDown() override { kx_config_reset(); }
    JunctionConfig config_;
};

TEST_F(JctRemoteServerBuild, RecordsWithoutAUsableHostPortOrFlagsAreRefused) {
    struct Case {
        const char* name;
        const char* host;
        int32_t port;
        uint32_t flags;
    } cases[] = {
        {"port 0", "127.0.0.1", 0, 0},
        {"port out of range", "127.0.0.1", 70000, 0},
        {"empty host", "", 8080, 0},
        {"no host", nullptr, 8080, 0},
        {"unknown server flag", "127.0.0.1", 8080, 0x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarv_jct_server_s_t record = serverRecord(JCT_TYPE_TCP, c.host, c.port);
        record.flags = c.flags;
        TCPJunctionServer server(record.uuid);
        EXPECT_EQ(static_cast<unsigned long>(QNFWA1216E), server.buildFrom("/jct", &record, &config_));
    }
    // Windows rules imply case-insensitive URLs.
    tarv_jct_server_s_t record = serverRecord(JCT_TYPE_TCP, "127.0.0.1", 8080);
    record.flags = ThirdPartyServer::WIN32SUP;
    TCPJunctionServer server(record.uuid);
    ASSERT_EQ(0ul, server.buildFrom("/jct", &record, &config_));
    EXPECT_EQ(ThirdPartyServer::WIN32SUP | ThirdPartyServer::CASEINS, server.serverFlags());
}

TEST_F(JctRemoteServerBuild, UnresolvableHostLoadsAndEachRequestReportsIt) {
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    auto server = jctremote_test::tcpServer(&config_, 8080, "no-such-host.invalid");
    EXPECT_FALSE(server->resolvedAddress().isResolved());
    for (int i = 0; i < 2; ++i) {
        capture.clear();
        auto request = makeRequest("GET / HTTP/1.1\r\nhost: x\r\n\r\n");
        HTTPResponse response(0);
        EXPECT_EQ(static_cast<unsigned long>(QNFWA1218E),
                  server->dispatchRequest(request.get(), &response));
        EXPECT_NE(std::string::npos, capture.textOf(QNFAD0411E).find("no-such-host.invalid"));
    }
    // Until it resolves, a request sends the configured name.
    EXPECT_EQ("no-such-host.invalid:8080", server->getVirtualHostName(nullptr));
}

TEST_F(JctRemoteServerBuild, ConflictsBetweenTwoServersOfAJunction) {
    struct Case {
        const char* name;
        const char* host;
        int32_t port;  // 0: the first server's port
        uint32_t flags;
        bool sameUuid;
        bool otherKind;
        unsigned long status;
    } cases[] = {
        {"same address and port", "127.0.0.1", 0, 0, false, false, QNFWA1209E},
        {"same address, other port", "127.0.0.1", 9, 0, false, false, 0},
        {"other address, same port", "127.0.0.2", 0, 0, false, false, 0},
        {"different case options", "127.0.0.1", 9, ThirdPartyServer::CASEINS, false, false,
         QNFWA1221E},
        {"same identifier", "127.0.0.2", 9, 0, true, false, QNFWA1208E},
        {"another kind", "127.0.0.2", 9, 0, false, true, QNFWA1207E},
    };
    tarv_jct_server_s_t first = serverRecord(JCT_TYPE_TCP, "127.0.0.1", 8080);
    TCPJunctionServer existing(first.uuid);
    ASSERT_EQ(0ul, existing.buildFrom("/jct", &first, &config_));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarv_jct_server_s_t record =
            serverRecord(c.otherKind ? JCT_TYPE_SSL : JCT_TYPE_TCP, c.host, c.port != 0 ? c.port : 8080);
        record.flags = c.flags;
        if (c.sameUuid) record.uuid = first.uuid;
        std::unique_ptr<ThirdPartyServer> added;
        if (c.otherKind)
            added = std::make_unique<OtherKindServer>(record.uuid);
        else
            added = std::make_unique<TCPJunctionServer>(record.uuid);
        ASSERT_EQ(0ul, added->buildFrom("/jct", &record, &config_));
        EXPECT_EQ(c.status, added->checkConflicts(&existing));
    }
}

TEST_F(JctRemoteServerBuild, UnresolvedServersConflictByHostName) {
    auto a = jctremote_test::tcpServer(&config_, 8080, "no-such-host.invalid");
    auto b = jctremote_test::tcpServer(&config_, 8080, "NO-SUCH-HOST.invalid");
    auto c = jctremote_test::tcpServer(&config_, 8080, "other-host.invalid");
    EXPECT_EQ(static_cast<unsigned long>(QNFWA1209E), b->checkConflicts(a.get()));
    EXPECT_EQ(0ul, c->checkConflicts(a.get()));
}

TEST_F(JctRemoteServerBuild, AliasesForSchemeHostAndPort) {
    struct Case {
        const char* host;
        uint16_t port;
        bool isDefault;
        std::vector<std::string> aliases;
    } cases[] = {
        {"WWW.A.com", 80, true, {"http://www.a.com", "http://www.a.com:", "http://www.a.com:80"}},
        {"www.a.com:", 80, true, {"http://www.a.com:", "http://www.a.com:80"}},
        {"www.a.com:80", 80, true, {"http://www.a.com:80"}},
        {"www.a.com", 8080, false, {"http://www.a.com:8080"}},
        {"www.a.com:8080", 8080, false, {"http://www.a.com:8080"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TCPJunctionServer server(jctremote_test::newUuid());
        server.addAlias("http", c.host, c.port, c.isDefault);
        server.addAlias("http", c.host, c.port, c.isDefault);  // never twice
        EXPECT_EQ(c.aliases, aliasesOf(server));
    }
}

TEST_F(JctRemoteServerBuild, AliasListAndVirtualHostOfABuiltServer) {
    struct Case {
        const char* name;
        const char* virtualHost;  // configured, or null
        bool hostnameAliasing;
        uint32_t flags;
        std::string hostHeader;   // "" for 127.0.0.1:<port>
        std::string virtualHostWithoutPort;
        std::vector<std::string> aliases;  // "P" stands for the port
    } cases[] = {
        {"address and host", nullptr, false, 0, "", "127.0.0.1",
         {"http://127.0.0.1:P", "http://127:P"}},
        {"configured virtual host on the default port", "www.Example.com", false, 0,
         "www.Example.com", "www.Example.com",
         {"http://127.0.0.1:P", "http://www.example.com", "http://www.example.com:",
          "http://www.example.com:80", "http://www", "http://www:", "http://www:80"}},
        {"host-name aliasing", "app.example.com:8443", true, 0, "app.example.com:8443",
         "app.example.com", {"http://127.0.0.1:P", "http://app.example.com:8443", "http://127:P"}},
        {"no aliases", nullptr, false, 0x1000000u, "", "127.0.0.1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxcfg.junction_hostname_aliasing = c.hostnameAliasing ? 1 : 0;
        tarv_jct_server_s_t record = serverRecord(JCT_TYPE_TCP, "127.0.0.1", 8081);
        record.virtual_host = const_cast<char*>(c.virtualHost);
        record.flags = c.flags;
        TCPJunctionServer server(record.uuid);
        ASSERT_EQ(0ul, server.buildFrom("/jct", &record, &config_));
        EXPECT_EQ(c.hostHeader.empty() ? "127.0.0.1:8081" : c.hostHeader,
                  server.getVirtualHostName(nullptr));
        EXPECT_EQ(c.virtualHostWithoutPort, server.getVirtualHost());
        std::vector<std::string> expected;
        for (std::string alias : c.aliases) {
            const size_t p = alias.rfind(":P");
            if (p != std::string::npos && p + 2 == alias.size()) alias.replace(p + 1, 1, "8081");
            expected.push_back(alias);
        }
        EXPECT_EQ(expected, aliasesOf(server));
    }
}

TEST_F(JctRemoteServerBuild, ConvertGivesBackTheRecordAndTheState) {
    tarv_jct_server_s_t record = serverRecord(JCT_TYPE_TCP, "127.0.0.1", 8081);
    record.virtual_host = const_cast<char*>("www.example.com");
    record.query_contents_url = const_cast<char*>("/cgi-bin/list");
    record.server_dn = const_cast<char*>("CN=backend");
    record.local_address = const_cast<char*>("127.0.0.1");
    record.mutual_auth = const_cast<char*>("user\npassword");
    record.jct_flags = ThirdPartyServer::MUTAUTHBA;
    record.flags = ThirdPartyServer::CASEINS;
    record.server_op = SERVER_OP_THROTTLED;
    record.when_throttled = 77;
    TCPJunctionServer server(record.uuid);
    ASSERT_EQ(0ul, server.buildFrom("/jct", &record, &config_));

    tarv_jct_server_s_t out{};
    out.host = nullptr;
    ASSERT_EQ(0ul, server.convert(&out));
    unsigned long status = 0;
    EXPECT_TRUE(kv_uuid_equal(&record.uuid, &out.uuid, &status));
    EXPECT_EQ(JCT_TYPE_TCP, out.type);
    EXPECT_STREQ("127.0.0.1", out.host);
    EXPECT_EQ(8081, out.port);
    EXPECT_STREQ("www.example.com", out.virtual_host);
    EXPECT_STREQ("/cgi-bin/list", out.query_contents_url);
    EXPECT_STREQ("CN=backend", out.server_dn);
    EXPECT_STREQ("127.0.0.1", out.local_address);
    EXPECT_STREQ("user\npassword", out.mutual_auth);
    EXPECT_EQ(ThirdPartyServer::MUTAUTHBA, out.jct_flags);
    EXPECT_EQ(ThirdPartyServer::CASEINS, out.flags);
    EXPECT_EQ(static_cast<uint32_t>(SERVER_OP_THROTTLED), out.server_op);
    EXPECT_EQ(77, out.when_throttled);
    EXPECT_EQ(static_cast<uint32_t>(HEALTH_UNKNOWN), out.server_state);
    EXPECT_EQ(0u, out.total_requests);
    for (char* text : {out.host, out.proxy_host, out.virtual_host, out.query_contents_url,
                       out.server_dn, out.local_address, out.mutual_auth})
        std::free(text);
}

TEST_F(JctRemoteServerBuild, ConnectionsLeaveFromTheConfiguredLocalAddress) {
    struct Case {
        const char* localAddress;
        const char* seen;
    } cases[] = {{"127.0.0.2", "127.0.0.2"}, {nullptr, "127.0.0.1"}};
    // The back end answers with the address the connection came from.
    BackEnd backEnd([](const std::string&, int fd, const std::atomic<bool>&) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        return jctremote_test::sendAll(fd, answer(200, text));
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seen);
        tarv_jct_server_s_t record = serverRecord(JCT_TYPE_TCP, "127.0.0.1", backEnd.port());
        record.local_address = const_cast<char*>(c.localAddress);
        TCPJunctionServer server(record.uuid);
        ASSERT_EQ(0ul, server.buildFrom("/jct", &record, &config_));
        std::string message = "unset";
        EXPECT_EQ(0ul, server.testConnection(&message));
        EXPECT_EQ("", message);
        auto request = makeRequest("GET / HTTP/1.1\r\nhost: x\r\n\r\n");
        HTTPResponse response(0);
        ASSERT_EQ(0ul, server.dispatchRequest(request.get(), &response));
        EXPECT_EQ(c.seen, readAndClose(&response));
    }
}

TEST_F(JctRemoteServerBuild, ListingsFromTheQueryContentsProgram) {
    struct Entry {
        std::string name;
        int32_t kind;
    };
    struct Case {
        const char* name;
        std::string reply;
        uint32_t flags;
        unsigned long status;
        int32_t qcState;
        std::vector<Entry> entries;
    } cases[] = {
        {"listing", answer(200, "100 a.html Sub/ B.txt\n"), 0, 0, QC_WORKING,
         {{"a.html", TARV_DIRLIST_FILE}, {"Sub", TARV_DIRLIST_DIRECTORY}, {"B.txt", TARV_DIRLIST_FILE}}},
        {"case-insensitive server", answer(200, "100 Sub/ B.txt"), ThirdPartyServer::CASEINS, 0,
         QC_WORKING, {{"sub", TARV_DIRLIST_DIRECTORY}, {"b.txt", TARV_DIRLIST_FILE}}},
        {"no such object", answer(200, "102"), 0, QNFWA1202E, QC_WORKING, {}},
        {"not a directory", answer(200, "103\n"), 0, QNFWA1204E, QC_WORKING, {}},
        {"unknown code", answer(200, "999 a"), 0, QNFWA1954E, QC_NOT_WORKING, {}},
        {"no program", answer(404, ""), 0, QNFWA1205E, QC_NOT_FOUND, {}},
        {"forbidden", answer(403, ""), 0, QNFWA1063E, QC_NOT_WORKING, {}},
        {"failing program", answer(500, ""), 0, QNFWA1954E, QC_NOT_WORKING, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = c.reply;
        BackEnd backEnd(BackEnd::fixed(reply, true));
        tarv_jct_server_s_t record = serverRecord(JCT_TYPE_TCP, "127.0.0.1", backEnd.port());
        record.flags = c.flags;
        TCPJunctionServer server(record.uuid);
        ASSERT_EQ(0ul, server.buildFrom("/jct", &record, &config_));
        kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
        tarv_dirlist_s_t listing{};
        EXPECT_EQ(c.status, server.listDir("/docs", &listing));
        ASSERT_EQ(static_cast<int32_t>(c.entries.size()), listing.count);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_STREQ(c.entries[i].name.c_str(), listing.entries[i].name);
            EXPECT_EQ(c.entries[i].kind, listing.entries[i].kind);
        }
        tarv_dirlist_free(&listing);
        JunctionServerState state{};
        server.getState(&state);
        EXPECT_EQ(c.qcState, state.qcState);
        ASSERT_EQ(1u, backEnd.requestCount());
        const std::string head = backEnd.heads()[0];
        EXPECT_EQ(0u, head.find("GET /cgi-bin/query_contents?dirlist=/docs HTTP/1.0\r\n")) << head;
        EXPECT_NE(std::string::npos, head.find("x-query-contents-uriencoded: no\r\n")) << head;
        if (std::string(c.name) == "failing program") {
            EXPECT_NE(std::string::npos, capture.textOf(QNFWA1953E).find("500"));
        }
    }
}

TEST_F(JctRemoteServerBuild, TlsListingsWithBasicCredentialsCarryThem) {
    struct Case {
        const char* credentials;
        unsigned long status;
        const char* authorization;  // null: no request goes out
    } cases[] = {
        {"user\npassword", 0, "Basic dXNlcjpwYXNzd29yZA=="},
        {"user-without-password", QNFWA1954E, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.credentials);
        BackEnd backEnd(BackEnd::fixed(answer(200, "100 a"), true));
        tarv_jct_server_s_t record = serverRecord(JCT_TYPE_SSL, "127.0.0.1", backEnd.port());
        record.jct_flags = ThirdPartyServer::MUTAUTHBA;
        record.mutual_auth = const_cast<char*>(c.credentials);
        OtherKindServer server(record.uuid);
        ASSERT_EQ(0ul, server.buildFrom("/jct", &record, &config_));
        tarv_dirlist_s_t listing{};
        EXPECT_EQ(c.status, server.listDir("/", &listing));
        tarv_dirlist_free(&listing);
        if (c.authorization == nullptr) {
            EXPECT_EQ(0u, backEnd.requestCount());
            continue;
        }
        ASSERT_EQ(1u, backEnd.requestCount());
        EXPECT_NE(std::string::npos,
                  backEnd.heads()[0].find(std::string("authorization: ") + c.authorization + "\r\n"))
            << backEnd.heads()[0];
    }
}

TEST_F(JctRemoteServerBuild, ListingsCanBeSwitchedOff) {
    BackEnd backEnd(BackEnd::echo());
    tarv_jct_server_s_t record = serverRecord(JCT_TYPE_TCP, "127.0.0.1", backEnd.port());
    record.query_contents_url = const_cast<char*>("disabled");
    TCPJunctionServer server(record.uuid);
    ASSERT_EQ(0ul, server.buildFrom("/jct", &record, &config_));
    tarv_dirlist_s_t listing{};
    EXPECT_EQ(0ul, server.listDir("/docs", &listing));
    EXPECT_EQ(0, listing.count);
    EXPECT_EQ(0u, backEnd.requestCount());
}

TEST_F(JctRemoteServerBuild, MutualAuthenticationSettingsAreChecked) {
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    // A certificate label the junction key database does not hold.
    tarv_jct_server_s_t record = serverRecord(JCT_TYPE_TCP, "127.0.0.1", 8081);
    record.jct_flags = ThirdPartyServer::MUTAUTHCERT;
    record.mutual_auth = const_cast<char*>("no-such-label");
    record.server_dn = const_cast<char*>("CN=backend");
    TCPJunctionServer labelled(record.uuid);
    EXPECT_EQ(static_cast<unsigned long>(QNFWM1471I), labelled.buildFrom("/jct", &record, &config_));
    EXPECT_EQ("", capture.textOf(QNFYT1212W));

    // Credentials without a server DN: said once at build when the
    // per-connection warning is off, not at all when it is on.
    for (int perConnection : {0, 1}) {
        SCOPED_TRACE(perConnection);
        capture.clear();
        kxcfg.ssl_enable_duplicate_ssl_dn_not_found_msgs = perConnection;
        record = serverRecord(JCT_TYPE_TCP, "127.0.0.1", 8081);
        record.jct_flags = ThirdPartyServer::MUTAUTHBA;
        record.mutual_auth = const_cast<char*>("user\npassword");
        TCPJunctionServer basic(record.uuid);
        EXPECT_EQ(0ul, basic.buildFrom("/jct", &record, &config_));
        const std::string warning = capture.textOf(QNFYT1212W);
        if (perConnection)
            EXPECT_EQ("", warning);
        else
            EXPECT_NE(std::string::npos, warning.find("127.0.0.1")) << warning;
        EXPECT_EQ(std::string::npos, warning.find("password"));
    }
}

TEST_F(JctRemoteServerBuild, DynamicAddressesResolveForEveryConnectionAndGiveNoAddressAlias) {
    kxcfg.junction_dynamic_addresses = 1;
    JunctionConfig dynamic;
    ASSERT_EQ(0ul, dynamic.initialize("/jct"));
    BackEnd backEnd(BackEnd::echo());
    auto server = jctremote_test::tcpServer(&dynamic, backEnd.port());
    EXPECT_TRUE(server->dynamicAddresses());
    const std::string port = std::to_string(backEnd.port());
    // The virtual host alias remains; the address text is not an alias.
    EXPECT_EQ(std::vector<std::string>({"http://127.0.0.1:" + port, "http://127:" + port}),
              aliasesOf(*server));
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* address = nullptr;
    ASSERT_EQ(0ul, server->getConnAddr(&storage, &length, &address));
    EXPECT_EQ(reinterpret_cast<const sockaddr*>(&storage), address);
    EXPECT_EQ(backEnd.port(), ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port));
    auto request = makeRequest("GET / HTTP/1.1\r\nhost: x\r\n\r\n");
    HTTPResponse response(0);
    ASSERT_EQ(0ul, server->dispatchRequest(request.get(), &response));
    readAndClose(&response);
}

TEST_F(JctRemoteServerBuild, ExtraHeadersFromTheHeaderNamesList) {
    kxcfg.server_server_name = strdup("proxy-a");
    kxcfg.fq_host_name = strdup("proxy.example.com");
    kx_request_header_s extra[] = {
        {KX_HDR_SERVER_NAME, const_cast<char*>("x-server"), nullptr},
        {KX_HDR_HOST_NAME, const_cast<char*>("x-proxy-host"), nullptr},
        {KX_HDR_COPY, const_cast<char*>("x-lang"), const_cast<char*>("accept-language")},
        {KX_HDR_COPY, const_cast<char*>("x-agent"), const_cast<char*>("user-agent")},
        {KX_HDR_CLIENT_PORT, const_cast<char*>("x-client-port"), nullptr},
        {0, nullptr, nullptr},
    };
    kx_request_headers = extra;
    struct Case {
        const char* name;
        const char* missingText;  // [server] tag-value-missing-attr-tag, or null
        const char* agent;        // the copied header of the back-end request
    } cases[] = {
        {"missing header: the built-in text", nullptr, "NOT_FOUND"},
        {"missing header: the configured text", "absent", "absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxcfg.server_tag_value_missing_attr_tag = c.missingText != nullptr ? strdup(c.missingText) : nullptr;
        auto client = makeRequest("GET / HTTP/1.1\r\nhost: x\r\naccept-language: de\r\n\r\n");
        HTTPRequest backend;
        // No request handle: nothing about the client's connection.
        JunctionServer::addRequestHeaders(nullptr, client.get(), &backend);
        EXPECT_STREQ("proxy-a", backend.headers.get("x-server"));
        EXPECT_STREQ("proxy.example.com", backend.headers.get("x-proxy-host"));
        EXPECT_STREQ("de", backend.headers.get("x-lang"));
        EXPECT_STREQ(c.agent, backend.headers.get("x-agent"));
        EXPECT_EQ(nullptr, backend.headers.get("x-client-port"));
    }
    // Without a client request no header is copied.
    HTTPRequest ping;
    JunctionServer::addRequestHeaders(nullptr, nullptr, &ping);
    EXPECT_EQ(nullptr, ping.headers.get("x-lang"));
    EXPECT_STREQ("proxy-a", ping.headers.get("x-server"));
    kx_request_headers = nullptr;
}

}  // namespace
