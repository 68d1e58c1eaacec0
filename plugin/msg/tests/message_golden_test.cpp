// One question and one answer of each message type as the tables lay them
// out: what one side's writer puts into a region, and what the other side's
// reader takes from the same bytes.
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "../../proxyif/tests/support/fake_request_model.h"
#include "core_views.h"
#include "golden.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_config_answer_marshaller.h"
#include "zkn/msg/zkn_config_answer_unmarshaller.h"
#include "zkn/msg/zkn_error_message.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/msg/zkn_urc_version_answer_marshaller.h"
#include "zkn/msg/zkn_urc_version_answer_unmarshaller.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/msg/zkn_web_trans_answer_unmarshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

namespace {

using golden::Bytes;
using golden::Chain;
using golden::i32;

constexpr int32_t kStart = 64;  // next offsets are segment offsets

class Golden : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem.create(nullptr, 0, 4096), 0u);
        memset(mem.base(), 0, 4096);
        writer.initialize(&mem, kStart, 4096 - kStart);
    }
    Bytes written() const { return Bytes(mem.base() + kStart, mem.base() + writer.current()); }
    /* A reader over golden bytes placed at the region's start. */
    ZKNSharedMemIterator& over(const Bytes& b) {
        memset(mem.base(), 0, 4096);
        memcpy(mem.base() + kStart, b.data(), b.size());
        EXPECT_EQ(reader.initialize(&mem, kStart, static_cast<int32_t>(b.size())), 0u);
        return reader;
    }
    ZKNLocalMem mem;
    ZKNSharedMemAllocator writer;
    ZKNSharedMemIterator reader;
};

TEST_F(Golden, ErrorMessage) {
    Bytes expected = Chain(kStart).element(i32(0x35f02206)).bytes();
    ZKNErrorMessage out(0x35f02206);
    ASSERT_EQ(out.marshal(writer), 0u);
    EXPECT_EQ(written(), expected);
    ZKNErrorMessage in;
    ASSERT_EQ(in.unmarshal(over(expected), nullptr), 0u);
    EXPECT_EQ(in.getStatus(), 0x35f02206u);
    EXPECT_EQ(in.unmarshal(over(Bytes()), nullptr), DVZIC0517E) << "no element";
}

TEST_F(Golden, WebRequestQuestion) {
    // Flags 0x1 address, 0x2 URI, 0x8 server, 0x20 raw request.
    Bytes expected = Chain(kStart)
                         .element(i32(0x2b))
                         .element(golden::raw("GET /x"))
                         .element(golden::cat({golden::str("1.2.3.4"), golden::str("/x")}))
                         .element(golden::cat({i32(0x5), golden::str("v"), i32(80)}))
                         .bytes();
    zkntest::FakeTransaction t;
    t.request.http = "GET /x";
    t.request.clientIP = "1.2.3.4";
    t.request.uri = "/x";
    t.server->vhost = "v";
    t.server->name = "";
    t.server->port = 80;
    ZKNWebReqQuestionMarshaller out(&t);
    ASSERT_EQ(out.marshal(writer), 0u);
    EXPECT_EQ(written(), expected);

    ZKNWebReqQuestionUnmarshaller in;
    ASSERT_EQ(in.unmarshal(over(expected), nullptr), 0u);
    ZKNStringRef s;
    ASSERT_EQ(in.getClientIPAddress(s), 0u);
    EXPECT_EQ(zkntest::str(s), "1.2.3.4");
    ASSERT_EQ(in.getURI(s), 0u);
    EXPECT_EQ(zkntest::str(s), "/x");
    EXPECT_EQ(in.getQuery(s), DVZIC0002E);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.getHTTPParser().getData()),
                          static_cast<size_t>(in.getHTTPParser().getLen())),
              "GET /x");
    int port = 0;
    ASSERT_EQ(in.getServer().getPort(&port), 0u);
    EXPECT_EQ(port, 80);
    EXPECT_EQ(in.getServer().getName(s), DVZIC0002E);
    EXPECT_FALSE(in.isSecure());

    // Flags that announce elements the chain lacks.
    ZKNWebReqQuestionUnmarshaller missing;
    EXPECT_EQ(missing.unmarshal(over(Chain(kStart).element(i32(0x2b)).element(golden::raw("GET /x")).bytes()),
                                nullptr),
              DVZIC0517E);
    ZKNWebReqQuestionUnmarshaller shortStrings;
    EXPECT_EQ(shortStrings.unmarshal(over(Chain(kStart).element(i32(0x3)).element(golden::str("1.2.3.4")).bytes()),
                                     nullptr),
              DVZIC0517E)
        << "the URI string is not in its element";
}

TEST_F(Golden, SecureRequestWithOnlyASubjectDN) {
    Bytes expected = Chain(kStart)
                         .element(i32(0x12))  // URI and SSL part
                         .element(golden::str("/s"))
                         .element(golden::cat({i32(0x2 | 0x8), i32(1), i32(0x2), golden::str("CN=a")}))
                         .bytes();
    zkntest::FakeTransaction t;
    t.request.http.clear();
    t.request.clientIP.clear();
    t.request.uri = "/s";
    t.request.security = 1;
    t.server->vhost.clear();
    t.server->name.clear();
    t.server->port = -1;
    auto* session = new zkntest::FakeSSLSession(&t.journal);
    auto* cert = new zkntest::FakeCertificate;
    cert->subject = "CN=a";
    session->setCert(cert);
    t.request.setSSL(session);
    ZKNWebReqQuestionMarshaller out(&t);
    ASSERT_EQ(out.marshal(writer), 0u);
    EXPECT_EQ(written(), expected);
    ZKNWebReqQuestionUnmarshaller in;
    ASSERT_EQ(in.unmarshal(over(expected), nullptr), 0u);
    EXPECT_TRUE(in.isSecure());
    EXPECT_TRUE(in.getSSLSession().hasClientCert());
    ZKNStringRef s;
    ASSERT_EQ(in.getSSLSession().getClientCert().getSubjectDN(s), 0u);
    EXPECT_EQ(zkntest::str(s), "CN=a");
    EXPECT_EQ(in.getSSLSession().getClientCert().getIssuerDN(s), DVZIC0002E);
}

TEST_F(Golden, ConfigQuestion) {
    Bytes expected = Chain(kStart).element(i32(3)).bytes();
    ZKNConfigQuestion out(retrieveVirtualHostInfo);
    ASSERT_EQ(out.marshal(writer), 0u);
    EXPECT_EQ(written(), expected);
    ZKNConfigQuestion in;
    ASSERT_EQ(in.unmarshal(over(expected), nullptr), 0u);
    EXPECT_EQ(in.getKind(), 3);
}

TEST_F(Golden, WebTransactionAnswer) {
    Bytes expected = Chain(kStart)
                         .element(golden::cat({i32(3), i32(2)}))
                         .element(golden::cat({i32(24), i32(200)}))
                         .element(golden::cat({i32(0), golden::nv("X", "y")}))
                         .bytes();
    ZKNWebTransAnswerMarshaller out(&writer);
    out.setRspCode(zkn_send_rsp_to_client);
    ZKNProxyIFMsgInt code(200);
    ASSERT_EQ(out.addCmd(zkn_rsp_set_response_code, &code), 0u);
    ZKNProxyIFMsgNameValue header;
    header.set(ZKNStringRef("X"), ZKNStringRef("y"));
    ASSERT_EQ(out.addCmd(zkn_req_add_header, &header), 0u);
    ASSERT_EQ(out.marshal(writer), 0u);
    EXPECT_EQ(written(), expected);

    zkntest::FakeTransaction t;
    ZKNWebTransAnswerUnmarshaller in;
    ASSERT_EQ(in.unmarshal(over(expected), &t), 0u);
    EXPECT_EQ(in.getRspCode(), 3);
    EXPECT_EQ(in.getNumCmds(), 2);
    std::vector<std::string> ops = {"rsp.setCode 200", "req.addHeader X: y", "req.finalizeHeader",
                                    "rsp.finalizeHeader", "req.finalizeBody", "rsp.finalizeBody"};
    EXPECT_EQ(t.journal.ops, ops);
}

TEST_F(Golden, ConfigAnswerOfVirtualHosts) {
    Bytes expected = Chain(kStart)
                         .element(i32(1))
                         .element(golden::cat({i32(3), i32(1)}))
                         .element(golden::str("vh"))
                         .element(golden::str("/b"))
                         .element(i32(0x5))
                         .element(i32(2))
                         .element(golden::nv("<default>", "r"))
                         .element(golden::nv("GET", "rx"))
                         .bytes();
    ZKNConfigAnswerMarshaller out(&writer);
    ZKNProxyIFMsgInt n(1), flags(0x5), size(2);
    ZKNProxyIFMsgString id, branch;
    id.set("vh");
    branch.set("/b");
    ZKNProxyIFMsgNameValue d, g;
    d.set(ZKNStringRef("<default>"), ZKNStringRef("r"));
    g.set(ZKNStringRef("GET"), ZKNStringRef("rx"));
    ASSERT_EQ(out.addConfigData(zkn_config_virtual_hosts, &n), 0u);
    for (const ZKNProxyIFMsgData* v : std::initializer_list<const ZKNProxyIFMsgData*>{&id, &branch, &flags, &size, &d, &g})
        ASSERT_EQ(out.addData(v), 0u);
    ASSERT_EQ(out.marshal(writer), 0u);
    EXPECT_EQ(written(), expected);

    ZKNPluginVirtualHostList hosts;
    ZKNConfigAnswerTargets targets;
    targets.vhosts = &hosts;
    ZKNConfigAnswerUnmarshaller in;
    ASSERT_EQ(in.unmarshal(over(expected), &targets), 0u);
    auto list = coreview::hosts(hosts);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(coreview::text(list[0]->getID()), "vh");
    EXPECT_EQ(coreview::text(list[0]->getBranch()), "/b");
    EXPECT_EQ(list[0]->getFlags(), 0x5u);
    const ZKNPermMap* map = list[0]->getPermMap();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(coreview::grants(map->getDefaultPerms(), "r"));
    EXPECT_FALSE(coreview::grants(map->getDefaultPerms(), "x"));
    EXPECT_TRUE(coreview::grants(map->getPerms(ZKNStringRef("GET")), "rx"));
    EXPECT_EQ(map->getPerms(ZKNStringRef("PUT")), map->getDefaultPerms());
}

TEST_F(Golden, CapturedResponseQuestion) {
    Bytes expected = Chain(kStart)
                         .element(golden::buf("HTTP/1.1 200 OK"))
                         .element(golden::str("vh"))
                         .element(golden::str("sid"))
                         .element(i32(1))
                         .bytes();
    ZKNWebRspQuestion out;
    out.setHTTPBuffer(ZKNBuffer("HTTP/1.1 200 OK", 15));
    out.setVHostID(ZKNStringRef("vh"));
    out.setSessionID(ZKNStringRef("sid"));
    out.setIsSecure(1);
    ASSERT_EQ(out.marshal(writer), 0u);
    EXPECT_EQ(written(), expected);
    ZKNWebRspQuestion in;
    ASSERT_EQ(in.unmarshal(over(expected), nullptr), 0u);
    ZKNStringRef s;
    in.getSessionID(&s);
    EXPECT_EQ(zkntest::str(s), "sid");
    int secure = 0;
    in.isSecure(&secure);
    EXPECT_EQ(secure, 1);
}

Bytes version_bytes() {
    Bytes v(20);
    for (int i = 0; i < 20; ++i) v[static_cast<size_t>(i)] = static_cast<unsigned char>(i + 1);
    return v;
}

TEST_F(Golden, CacheVersionQuestion) {
    Bytes v = version_bytes();
    Bytes expected = Chain(kStart).element(golden::cat({i32(20), v})).bytes();
    ZKNEpochVersion version;
    version.set(v.data());
    ZKNURCVersionQuestion out;
    out.setVersion(&version);
    ASSERT_EQ(out.marshal(writer), 0u);
    EXPECT_EQ(written(), expected);
    ZKNURCVersionQuestion in;
    ASSERT_EQ(in.unmarshal(over(expected), nullptr), 0u);
    EXPECT_EQ(Bytes(in.versionBytes().getData(), in.versionBytes().getData() + 20), v);
    Bytes shortVersion = Chain(kStart).element(golden::buf("0123456789")).bytes();
    EXPECT_EQ(in.unmarshal(over(shortVersion), nullptr), DVZIC0517E) << "a version is 20 bytes";
}

TEST_F(Golden, CacheVersionAnswer) {
    Bytes v = version_bytes();
    Bytes expected = Chain(kStart)
                         .element(golden::cat({i32(20), v}))
                         .element(golden::str("/b"))
                         .element(i32(2))
                         .element(golden::nv("/o", "*"))
                         .element(golden::nv("/p", "r"))
                         .bytes();
    ZKNURCVersionAnswerMarshaller out(&writer);
    std::vector<ZKNURCBranchData> branches(1);
    branches[0].branch.set("/b");
    branches[0].entries = {{ZKNStringRef("/o"), ZKNStringRef("*")}, {ZKNStringRef("/p"), ZKNStringRef("r")}};
    ASSERT_EQ(out.setData(v.data(), &branches), 0u);
    ASSERT_EQ(out.marshal(writer), 0u);
    EXPECT_EQ(written(), expected);

    ZKNUnprotResourceCache cache;
    ZKNURCAnswerContext ctx{&cache, nullptr};
    ZKNURCVersionAnswerUnmarshaller in;
    ASSERT_EQ(in.unmarshal(over(expected), &ctx), 0u);
    Bytes installed(20);
    cache.getVersion().get(installed.data());
    EXPECT_EQ(installed, v);
    const auto* o = coreview::entry(cache, "/b", "/o");
    const auto* p = coreview::entry(cache, "/b", "/p");
    ASSERT_NE(o, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(o->type, zkn_urc_perm_type_all);
    EXPECT_EQ(o->permissions, nullptr);
    EXPECT_EQ(p->type, zkn_urc_perm_type_some);
    EXPECT_TRUE(coreview::grants(p->permissions, "r"));
    EXPECT_FALSE(coreview::grants(p->permissions, "w"));
}

}  // namespace
