// The web-transaction answer replayed on a request model: every command in
// order, the body stage, and the commands that end the replay.
#include <string.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "../../proxyif/tests/support/fake_request_model.h"
#include "golden.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/msg/zkn_web_trans_answer_unmarshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

namespace {

using golden::Bytes;
using golden::i32;

class Replay : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(mem.create(nullptr, 0, 1 << 16), 0u);
        writer.initialize(&mem, 0, 1 << 16);
        answer = std::make_unique<ZKNWebTransAnswerMarshaller>(&writer);
        answer->setRspCode(zkn_continue);
    }
    void none(zkn_proxy_rsp_cmds_e id) { ASSERT_EQ(answer->addCmd(id, nullptr), 0u); }
    void num(zkn_proxy_rsp_cmds_e id, int v) {
        ZKNProxyIFMsgInt d(v);
        ASSERT_EQ(answer->addCmd(id, &d), 0u);
    }
    void text(zkn_proxy_rsp_cmds_e id, const char* v) {
        ZKNProxyIFMsgString d;
        d.set(v);
        ASSERT_EQ(answer->addCmd(id, &d), 0u);
    }
    void bytes(zkn_proxy_rsp_cmds_e id, const std::string& v) {
        ZKNProxyIFMsgBuffer d;
        d.set(reinterpret_cast<const unsigned char*>(v.data()), static_cast<int>(v.size()));
        ASSERT_EQ(answer->addCmd(id, &d), 0u);
    }
    void pair(zkn_proxy_rsp_cmds_e id, const char* n, const char* v) {
        ZKNProxyIFMsgNameValue d;
        d.set(ZKNStringRef(n), ZKNStringRef(v));
        ASSERT_EQ(answer->addCmd(id, &d), 0u);
    }
    void list(std::initializer_list<const char*> entries) {
        ZKNProxyIFMsgStringList d;
        for (const char* e : entries) d.add(ZKNStringRef(e));
        ASSERT_EQ(answer->addCmd(zkn_req_set_web_log_user, &d), 0u);
    }
    /* A command element written as raw bytes, as a peer might. */
    void raw(int32_t id, const Bytes& data) {
        unsigned char* mem = nullptr;
        ASSERT_EQ(writer.allocate(4 + static_cast<int32_t>(data.size()), &mem), 0u);
        memcpy(mem, &id, 4);
        memcpy(mem + 4, data.data(), data.size());
    }
    unsigned long apply() {
        EXPECT_EQ(answer->marshal(writer), 0u);
        ZKNSharedMemIterator reader;
        EXPECT_EQ(reader.initialize(writer), 0u);
        return in.unmarshal(reader, &t);
    }
    ZKNLocalMem mem;
    ZKNSharedMemAllocator writer;
    std::unique_ptr<ZKNWebTransAnswerMarshaller> answer;
    ZKNWebTransAnswerUnmarshaller in;
    zkntest::FakeTransaction t;
};

TEST_F(Replay, EveryCommandInOrderThenTheBodies) {
    auto* session = new zkntest::FakeSSLSession(&t.journal);
    t.request.setSSL(session);
    t.request.security = 1;
    t.request.uri = "/app";
    pair(zkn_req_add_header, "A", "1");
    pair(zkn_req_set_header, "B", "2");
    text(zkn_req_remove_header, "C");
    text(zkn_req_set_method, "POST");
    text(zkn_req_set_uri, "/new");
    text(zkn_req_set_version, "HTTP/1.0");
    text(zkn_req_set_query, "q=1");
    bytes(zkn_req_set_body, "body");
    list({"%u", "alice", "x"});
    pair(zkn_rsp_add_header, "D", "4");
    pair(zkn_rsp_set_header, "E", "5");
    num(zkn_rsp_set_response_code, 403);
    bytes(zkn_rsp_set_body, "ab");
    text(zkn_rsp_set_body_from_file, "/tmp/page.html");
    text(zkn_rsp_set_content_type, "text/html");
    none(zkn_rsp_set_keep_alive);
    num(zkn_rsp_set_trace_level, 0);
    bytes(zkn_rsp_set_body, "cde");
    text(zkn_rsp_capture_rsp, "sess-1");
    none(zkn_rsp_begin_new_rsp);
    none(zkn_rsp_set_body_to_default);
    num(zkn_rsp_set_response_sub_code, 7);
    bytes(zkn_rsp_urc_version, std::string(20, 'v'));
    ASSERT_EQ(apply(), 0u);
    std::vector<std::string> expected = {
        "req.addHeader A: 1", "req.setHeader B: 2", "req.removeHeader C", "req.setMethod POST", "req.setURI /new",
        "req.setVersion HTTP/1.0", "req.setQuery q=1", "req.setWebLogUser %u,alice,x", "rsp.addHeader D: 4",
        "rsp.setHeader E: 5", "rsp.setCode 403", "rsp.setContentType text/html",
        "rsp.setHeader Connection: Keep-Alive", "rsp.setCaptureRsp sess-1,vh1,/app,1", "rsp.beginNew",
        "rsp.setBodyToDefault", "rsp.setSubCode 7",
        // body stage
        "rsp.setHeader Content-Length: 5", "req.setHeader Content-Length: 4", "req.finalizeHeader",
        "rsp.finalizeHeader", "req.setBody body", "rsp.setBody ab", "rsp.setBody cde",
        "rsp.setBodyFile /tmp/page.html", "req.finalizeBody", "rsp.finalizeBody"};
    EXPECT_EQ(t.journal.ops, expected);
    ASSERT_NE(t.getURCVersion(), nullptr);
    unsigned char version[20];
    t.getURCVersion()->get(version);
    EXPECT_EQ(version[0], 'v');
}

TEST_F(Replay, HeaderOnlyAnswerStillFinalizes) {
    ASSERT_EQ(apply(), 0u);
    std::vector<std::string> expected = {"req.finalizeHeader", "rsp.finalizeHeader", "req.finalizeBody",
                                         "rsp.finalizeBody"};
    EXPECT_EQ(t.journal.ops, expected);
}

TEST_F(Replay, TwentyOneChunksAndAClearedBody) {
    for (int i = 0; i < 21; ++i) bytes(zkn_rsp_set_body, "0123456789");
    ASSERT_EQ(apply(), 0u);
    EXPECT_EQ(t.journal.ops[0], "rsp.setHeader Content-Length: 210");
    EXPECT_EQ(std::count(t.journal.ops.begin(), t.journal.ops.end(), "rsp.setBody 0123456789"), 21);

    SetUp();
    t.reset();
    bytes(zkn_rsp_set_body, "old");
    none(zkn_rsp_clear_existing_body);
    bytes(zkn_rsp_set_body, "1234567");
    bytes(zkn_req_set_body, "");
    ASSERT_EQ(apply(), 0u);
    std::vector<std::string> expected = {"rsp.setHeader Content-Length: 7", "req.setHeader Content-Length: 0",
                                         "req.finalizeHeader", "rsp.finalizeHeader", "req.setBody ",
                                         "rsp.setBody 1234567", "req.finalizeBody", "rsp.finalizeBody"};
    EXPECT_EQ(t.journal.ops, expected);
}

TEST_F(Replay, SecondBodyFileIsLoggedAndIgnored) {
    text(zkn_rsp_set_body_from_file, "/first");
    text(zkn_rsp_set_body_from_file, "/second");
    ASSERT_EQ(apply(), 0u);
    ASSERT_EQ(t.logged.size(), 1u);
    EXPECT_EQ(t.logged[0], "Can only set the body from one file!");
    EXPECT_NE(std::find(t.journal.ops.begin(), t.journal.ops.end(), "rsp.setBodyFile /first"), t.journal.ops.end());
}

TEST_F(Replay, CommandsThatEndTheReplay) {
    const struct {
        const char* what;
        std::function<void(Replay&)> write;
        unsigned long status;
        size_t applied;
    } cases[] = {
        {"web log user with two strings", [](Replay& r) { r.pair(zkn_req_add_header, "A", "1"); r.list({"a", "b"}); },
         DVZIC0026E, 1},
        {"unassigned 15", [](Replay& r) { r.none(static_cast<zkn_proxy_rsp_cmds_e>(15)); }, DVZIC0026E, 0},
        {"marker 20", [](Replay& r) { r.none(zkn_first_response_code); }, DVZIC0026E, 0},
        {"beyond the table", [](Replay& r) { r.raw(77, Bytes()); }, DVZIC0026E, 0},
        {"negative id", [](Replay& r) { r.raw(-3, Bytes()); }, DVZIC0026E, 0},
        {"unsupported 23", [](Replay& r) { r.none(zkn_rsp_remove_header); }, DVZIC0025E, 0},
        {"unsupported 27", [](Replay& r) { r.none(zkn_rsp_remove_cookie); }, DVZIC0025E, 0},
        {"version of 19 bytes", [](Replay& r) { r.bytes(zkn_rsp_urc_version, std::string(19, 'v')); }, DVZIC0517E, 0},
        {"header value running past its element",
         [](Replay& r) { r.raw(zkn_req_set_header, golden::cat({golden::str("A"), i32(50), golden::raw("xy")})); },
         DVZIC0517E, 0},
        {"command element shorter than its id",
         [](Replay& r) {
             unsigned char* m = nullptr;
             ASSERT_EQ(r.writer.allocate(2, &m), 0u);
             m[0] = m[1] = 0;
         },
         DVZIC0517E, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        t.reset();
        c.write(*this);
        EXPECT_EQ(apply(), c.status) << c.what;
        EXPECT_EQ(t.journal.ops.size(), c.applied) << c.what << ": nothing after it, no body stage";
    }
}

TEST_F(Replay, BodyRetrievalAndRetries) {
    t.journal.failures["req.retrieveBody"] = DVZIC0002E;
    num(zkn_req_get_body, 4096);
    pair(zkn_rsp_set_header, "After", "yes");
    ASSERT_EQ(apply(), 0u);
    EXPECT_EQ(in.getRspCode(), zkn_require_more_body_data);
    EXPECT_TRUE(t.request.bodyRequested());
    std::vector<std::string> expected = {"req.retrieveBody 4096", "rsp.setHeader After: yes"};
    EXPECT_EQ(t.journal.ops, expected) << "later commands applied, nothing finalized";

    SetUp();
    t.reset();
    t.journal.failures.clear();
    num(zkn_req_get_body, 10);
    ASSERT_EQ(apply(), 0u);
    EXPECT_TRUE(t.shouldRetry()) << "command 9 asks the daemon again";

    for (auto id : {zkn_rsp_req_client_cert, zkn_rsp_req_wsa}) {
        SetUp();
        t.reset();
        t.request.setSSL(new zkntest::FakeSSLSession(&t.journal));
        t.journal.failures["requestClientCert"] = 0;
        t.journal.failures["requestWSA"] = 0;
        none(id);
        ASSERT_EQ(apply(), 0u);
        EXPECT_TRUE(t.shouldRetry()) << id;
    }
}

TEST_F(Replay, FailedClientCertificateRequestAnswers500) {
    t.request.setSSL(new zkntest::FakeSSLSession(&t.journal));
    t.journal.failures["requestClientCert"] = DVZIC0001E;
    none(zkn_rsp_req_client_cert);
    pair(zkn_rsp_set_header, "Never", "applied");
    EXPECT_EQ(apply(), 0u);
    EXPECT_EQ(in.getRspCode(), zkn_severe_error);
    std::vector<std::string> expected = {"ssl.requestClientCert", "rsp.setCode 500"};
    EXPECT_EQ(t.journal.ops, expected);
}

TEST_F(Replay, AnswerWithoutHeaderOrTransactionIsRefused) {
    ZKNSharedMemIterator empty;
    ASSERT_EQ(empty.initialize(&mem, 0, 0), 0u);
    EXPECT_EQ(in.unmarshal(empty, &t), DVZIC0517E);
    ASSERT_EQ(answer->marshal(writer), 0u);
    ZKNSharedMemIterator reader;
    ASSERT_EQ(reader.initialize(writer), 0u);
    zkntest::FakeTransaction broken;
    class NoResponse : public zkntest::FakeTransaction {
    public:
        NoResponse() { m_response = nullptr; }
    } noResponse;
    EXPECT_EQ(in.unmarshal(reader, &noResponse), DVZIC0024E);
}

}  // namespace
