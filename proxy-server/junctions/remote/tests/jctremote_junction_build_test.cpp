// Building a TCP junction from its definition record: the refusals (no
// servers, kinds that do not match, flags and modes this kind does not
// take, servers that collide) and what a good definition gives: case
// sensitivity and Windows checking from the first server, and a record
// converted back that says the same.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jctremote_junction_support.h"
#include "junctions/remote/TCPJunction.h"
#include "server/config/kx_config.h"

using namespace jctjunction_test;

namespace {

// One bad definition: fill spoils a record that starts as a TCP "/app" with no servers, and status
// is the exact refusal expected. As the record has no server of its own, most cases call oneServer
// first so that the missing server is not what gets refused.
struct RefusalCase {
    const char* what;
    std::function<void(Record&)> fill;
    unsigned long status;
};

// Always the same address and port, so calling it twice on one record makes the colliding pair
// that one case below needs.
void oneServer(Record& r) { r.addServer("127.0.0.1", 8080, JCT_TYPE_TCP); }

// Members go in reverse order of declaration, so factory_ is torn down before config_. Both live
// for one test only.
class JctRemoteJunctionFactory : public ::testing::Test {
  protected:
    ConfigRestore config_;
    jctjunction_test::TcpJunctionFactoryScope factory_;
};

TEST_F(JctRemoteJunctionFactory, RefusesBadDefinitions) {
    // Each row changes one thing, so the status expected belongs to that thing alone.
    const RefusalCase cases[] = {
        {"no servers", [](Record&) {}, QNFWA1216E},
        {"remote part of another kind",
         [](Record& r) {
             oneServer(r);
             // Only the remote part says SSL; the record itself and its server still say TCP, and
             // that mismatch is what is refused.
             r.r.ext.type = JCT_TYPE_SSL;
         },
         QNFWA1216E},
        {"server of another kind",
         [](Record& r) { r.addServer("127.0.0.1", 8080, JCT_TYPE_SSL); }, QNFWA1216E},
        {"local-junction flag",
         [](Record& r) {
             oneServer(r);
             // OR-ing leaves the basic-auth mode in the low four bits as it was; a plain
             // assignment would clear it and bring in the mode refusal tested further down.
             r.r.ext.flags |= 0x04000000u;
         },
         QNFWA1215E},
        {"unused top flag",
         [](Record& r) {
             oneServer(r);
             r.r.ext.flags |= 0x80000000u;
         },
         QNFWA1215E},
        {"the server's own password to a back end over plain TCP",
         [](Record& r) {
             oneServer(r);
             r.r.ext.flags |= 0x40u;  // YTSSL
         },
         QNFWA2970E},
        {"basic-auth mode 0",
         [](Record& r) {
             oneServer(r);
             // The mode sits in the low four bits, so this turns the loop's JCT_BASICAUTH_IGNORE
             // into mode 0 and leaves the other flags alone.
             r.r.ext.flags &= ~0xFu;
         },
         QNFWA1216E},
        {"basic-auth mode 3",
         [](Record& r) {
             oneServer(r);
             // The old mode is cleared first: OR-ing 3 straight in would mix it with the bits
             // already set.
             r.r.ext.flags = (r.r.ext.flags & ~0xFu) | 3u;
         },
         QNFWA1216E},
        {"forms single sign-on file that does not read",
         [](Record& r) {
             oneServer(r);
             r.r.ext.fsso_conf_file = dup("/nonexistent/fsso.conf");
         },
         QNFWA2012E},
        {"duplicate identifiers",
         [](Record& r) {
             oneServer(r);
             // A different port keeps the address check out of it; the identifier copied on the
             // next line is then the only collision.
             r.addServer("127.0.0.1", 8081, JCT_TYPE_TCP);
             r.r.ext.servers[1].uuid = r.r.ext.servers[0].uuid;
         },
         QNFWA1208E},
        {"same address and port twice",
         [](Record& r) {
             // Two servers alike in address and port but with identifiers of their own, which is
             // why the status differs from the case above.
             oneServer(r);
             oneServer(r);
         },
         QNFWA1209E},
        {"different case options",
         [](Record& r) {
             oneServer(r);
             // The first server has no case flag and this one does; the port differs so that the
             // pair is not refused as the same address.
             r.addServer("127.0.0.1", 8081, JCT_TYPE_TCP, JCT_SERVER_CASE_INSENSITIVE);
         },
         QNFWA1221E},
    };
    for (const RefusalCase& c : cases) {
        // A new record for each case, so no case sees what an earlier one changed.
        Record record("/app", JCT_TYPE_TCP, JCT_BASICAUTH_IGNORE);
        c.fill(record);
        Junction* junction = nullptr;
        EXPECT_EQ(c.status, JunctionFactory::buildJunction(&record.r, &junction)) << c.what;
        // A refusal must leave the out pointer null: the caller has nothing to delete.
        EXPECT_EQ(nullptr, junction) << c.what;
    }
}

// Both servers carry the same flags, because a pair with different case options is refused. The
// rows check how flags turn into the junction's two answers: no flag gives case-sensitive without
// Windows checking, and the Windows row, which sets both flags, gives the reverse.
TEST_F(JctRemoteJunctionFactory, CaseAndWindowsOptionsComeFromTheFirstServer) {
    struct Case {
        uint32_t serverFlags;
        bool caseSensitive;
        bool win32;
    };
    const Case cases[] = {{0, true, false},
                          {JCT_SERVER_CASE_INSENSITIVE, false, false},
                          {JCT_SERVER_WIN32 | JCT_SERVER_CASE_INSENSITIVE, false, true}};
    for (const Case& c : cases) {
        Record record("/app", JCT_TYPE_TCP, JCT_BASICAUTH_FILTER);
        record.addServer("127.0.0.1", 8080, JCT_TYPE_TCP, c.serverFlags);
        record.addServer("127.0.0.1", 8081, JCT_TYPE_TCP, c.serverFlags);
        Junction* junction = nullptr;
        ASSERT_EQ(0ul, JunctionFactory::buildJunction(&record.r, &junction)) << c.serverFlags;
        // Owned from here on, so a failing ASSERT below still deletes the junction.
        std::unique_ptr<Junction> owner(junction);
        auto* tcp = dynamic_cast<TCPJunction*>(junction);
        ASSERT_NE(nullptr, tcp);
        EXPECT_EQ(c.caseSensitive, tcp->isCaseSensitive());
        EXPECT_EQ(c.win32, tcp->win32Checking());
        EXPECT_EQ(2u, tcp->servers().size());
    }
}

TEST_F(JctRemoteJunctionFactory, WindowsCheckRefusesShortNamesAndLowerCasesObjects) {
    Record record("/App", JCT_TYPE_TCP, JCT_BASICAUTH_IGNORE);
    record.addServer("127.0.0.1", 8080, JCT_TYPE_TCP, JCT_SERVER_WIN32 | JCT_SERVER_CASE_INSENSITIVE);
    Junction* junction = nullptr;
    ASSERT_EQ(0ul, JunctionFactory::buildJunction(&record.r, &junction));
    std::unique_ptr<Junction> owner(junction);

    // PROGRA~1 has the form of a Windows 8.3 short name, a second spelling of a longer name.
    // Access is decided on the object name, so a file reachable under two spellings could be
    // judged under the wrong one.
    auto shortName = parseRequest("GET /App/PROGRA~1/x.exe HTTP/1.1\r\n\r\n");
    ResourceInfo* info = nullptr;
    EXPECT_EQ(QNFWA1087E, junction->findResource(shortName.get(), &info));
    EXPECT_EQ(nullptr, info);

    auto plain = parseRequest("PUT /App/Docs/File.TXT HTTP/1.1\r\n\r\n");
    ASSERT_EQ(0ul, junction->findResource(plain.get(), &info));
    // The caller owns the ResourceInfo that findResource hands out.
    std::unique_ptr<ResourceInfo> infoOwner(info);
    std::string object;
    uint32_t operation = 0;
    ASSERT_EQ(0ul, junction->getAuthznInfo(info, plain.get(), &object, &operation));
    EXPECT_EQ("/App/docs/file.txt", object);  // the point keeps its spelling
    EXPECT_EQ(2u, operation);                  // PUT
}

TEST_F(JctRemoteJunctionFactory, DelegatingBackEndGetsTheDirectoryIndexUncached) {
    kxcfg.content_directory_index = const_cast<char*>("index.html");
    // The server's own password goes to a delegating back end over TLS only.
    Record record("/app", JCT_TYPE_SSL, JCT_BASICAUTH_IGNORE | JCT_FLAG_YTSSL);
    record.addServer("127.0.0.1", 8443, JCT_TYPE_SSL);
    // Built directly through buildFrom instead of the factory.
    auto owner = std::make_unique<FakeTlsJunction>("/app");
    ASSERT_EQ(0ul, owner->buildFrom(&record.r));
    Junction* junction = owner.get();
    struct Case {
        const char* request;
        const char* object;
        uint32_t operation;
        bool bypass;
    };
    // A GET of "/app/dir/" is authorized as that path plus the configured index name,
    // "/app/dir/index.html", and marked to bypass the cache. The DELETE names a file, so its
    // object stays as requested and the mark is absent.
    const Case cases[] = {
        {"GET /app/dir/ HTTP/1.1\r\n\r\n", "/app/dir/index.html", 1, true},
        {"DELETE /app/dir/f HTTP/1.1\r\n\r\n", "/app/dir/f", 16, false},
    };
    for (const Case& c : cases) {
        auto request = parseRequest(c.request);
        ResourceInfo* info = nullptr;
        ASSERT_EQ(0ul, junction->findResource(request.get(), &info));
        std::unique_ptr<ResourceInfo> infoOwner(info);
        std::string object;
        uint32_t operation = 0;
        ASSERT_EQ(0ul, junction->getAuthznInfo(info, request.get(), &object, &operation));
        EXPECT_EQ(c.object, object);
        EXPECT_EQ(c.operation, operation);
        EXPECT_EQ(c.bypass, info->bypassCache() != 0) << c.request;
    }
}

TEST_F(JctRemoteJunctionFactory, ConvertGivesBackTheDefinition) {
    Record record("/app", JCT_TYPE_TCP, JCT_BASICAUTH_FILTER | JCT_FLAG_STATEFUL);
    const std::string first = record.addServer("127.0.0.1", 8080, JCT_TYPE_TCP);
    record.addServer("127.0.0.1", 8081, JCT_TYPE_TCP);
    record.r.ext.vyn_target = dup("target");
    Junction* junction = nullptr;
    ASSERT_EQ(0ul, JunctionFactory::buildJunction(&record.r, &junction));
    std::unique_ptr<Junction> owner(junction);

    Record back("", 0, 0);
    // The constructor's own point is released and the field nulled, so the "/app" read below can
    // only have come from convert.
    std::free(back.r.jct_point);
    back.r.jct_point = nullptr;
    ASSERT_EQ(0ul, junction->convert(&back.r));
    EXPECT_STREQ("/app", back.r.jct_point);
    EXPECT_EQ(JCT_TYPE_TCP, back.r.ext.type);
    // The flags come back with the encoding the junction chose.
    EXPECT_EQ(JCT_BASICAUTH_FILTER | JCT_FLAG_STATEFUL | JCT_FLAG_REQUESTENCODING, back.r.ext.flags);
    // This test put no encoding in the record, so the value is the junction's choice.
    EXPECT_EQ(JCT_ENC_LCP_BIN, back.r.ext.request_encoding);
    EXPECT_STREQ("target", back.r.ext.vyn_target);
    EXPECT_EQ(nullptr, back.r.ext.mutual_auth);
    // Has to be an ASSERT: the lines below index both servers.
    ASSERT_EQ(2, back.r.ext.server_count);
    EXPECT_EQ(8080, back.r.ext.servers[0].port);
    EXPECT_EQ(8081, back.r.ext.servers[1].port);
    unsigned long st = 0;
    EXPECT_TRUE(kv_uuid_equal(&record.r.ext.servers[0].uuid, &back.r.ext.servers[0].uuid, &st));

    // A server's operational mode is set through its identifier text.
    EXPECT_EQ(0ul, junction->setServerOp(first.c_str(), SERVER_OP_OFFLINE));
    // An identifier that matches no server also returns 0, so the status does not tell whether a
    // server was changed. The states read below do: the first server is offline, the second still
    // online.
    EXPECT_EQ(0ul, junction->setServerOp("not-an-identifier", SERVER_OP_OFFLINE));
    JunctionServerState state{};
    dynamic_cast<TCPJunction*>(junction)->servers()[0]->getState(&state);
    EXPECT_EQ(SERVER_OP_OFFLINE, state.op);
    dynamic_cast<TCPJunction*>(junction)->servers()[1]->getState(&state);
    EXPECT_EQ(SERVER_OP_ONLINE, state.op);
}

TEST_F(JctRemoteJunctionFactory, VirtualHostJunctionTakesItsNameFromTheFirstServer) {
    Record record("www-app", JCT_TYPE_TCP, JCT_BASICAUTH_IGNORE | JCT_FLAG_VIRTUAL_HOST);
    record.addServer("127.0.0.1", 8080, JCT_TYPE_TCP);
    // Only the first server gets a virtual host name, so every name checked below must come from
    // it.
    record.r.ext.servers[0].virtual_host = dup("www.example.com:8443");
    record.addServer("127.0.0.1", 8081, JCT_TYPE_TCP);
    Junction* junction = nullptr;
    ASSERT_EQ(0ul, JunctionFactory::buildJunction(&record.r, &junction));
    std::unique_ptr<Junction> owner(junction);
    EXPECT_EQ("www.example.com", junction->virtualHostname());
    EXPECT_EQ(8443, junction->port());
    EXPECT_EQ(".example.com", junction->virtualHostDomain());
    EXPECT_FALSE(junction->filterHTML());
    EXPECT_STREQ("www.example.com:8443", junction->getVhVirtualHostname(nullptr));
    // Servers of a virtual-host junction register no aliases: its pages
    // are never rewritten through the URL map.
    std::vector<std::string> aliases;
    junction->getAliases(&aliases);
    EXPECT_TRUE(aliases.empty());
}

}  // namespace
