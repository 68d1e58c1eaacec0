// What the answer writer's trace shows at its highest level: commands, but
// never bodies, credentials, cookies or session ids.
#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/zkn_log.h"
#include "zkn/zkn_trace.h"

namespace {

// Runs one answer full of marked secrets through the marshaller with its trace turned up, and then
// searches the captured text. CaptureLog collects each trace line in a string in place of a real
// log. The trace object is shared by all answers in the process, so the test attaches the log
// before building the answer and detaches it before the log goes away. Each secret has its own
// number, so a failure tells which command leaked.
class CaptureLog : public ZKNLog {
public:
    void log(ZKNLogSeverity, const char*, uint32_t, const char*, const char* text, int length) override {
        lines.append(text, static_cast<size_t>(length)).append("\n");
    }
    std::string lines;
};

TEST(AnswerTrace, SecretsNeverReachTheTrace) {
    ZKNLocalMem mem;
    ASSERT_EQ(mem.create(nullptr, 0, 4096), 0u);
    ZKNSharedMemAllocator writer;
    writer.initialize(&mem, 0, 4096);
    CaptureLog log;
    ZKNTrace* trace = ZKNWebTransAnswerMarshaller::trace();
    trace->setLog(&log, false);
    // Above both levels the marshaller asks for, 4 for the response code and 5 for the commands.
    trace->setLevel(9);
    ZKNWebTransAnswerMarshaller answer(&writer);
    answer.setRspCode(zkn_continue);
    const struct {
        zkn_proxy_rsp_cmds_e id;
        const char* name;
        const char* value;
    } headers[] = {{zkn_req_set_header, "Authorization", "Basic c2VjcmV0MQ=="},
                   {zkn_req_add_header, "proxy-authorization", "Bearer secret2"},
                   {zkn_req_set_header, "Cookie", "session=secret3"},
                   {zkn_rsp_add_header, "Set-Cookie", "id=secret4; HttpOnly"},
                   {zkn_rsp_set_header, "Location", "http://b.example.org/?KV-ID=secret8"},
                   {zkn_rsp_set_header, "X-Visible", "shown"}};
    for (const auto& h : headers) {
        ZKNProxyIFMsgNameValue v;
        v.set(ZKNStringRef(h.name), ZKNStringRef(h.value));
        ASSERT_EQ(answer.addCmd(h.id, &v), 0u);
    }
    ZKNProxyIFMsgString session;
    session.set("secret5");
    // Hidden because of the command id alone; the text holds no word that describe would look for.
    ASSERT_EQ(answer.addCmd(zkn_rsp_capture_rsp, &session), 0u);
    ZKNProxyIFMsgBuffer body;
    body.set(reinterpret_cast<const unsigned char*>("secret6"), 7);
    ASSERT_EQ(answer.addCmd(zkn_req_set_body, &body), 0u);
    ZKNProxyIFMsgString query;
    query.set("user=alice&pass=secret9");
    ASSERT_EQ(answer.addCmd(zkn_req_set_query, &query), 0u);
    ZKNProxyIFMsgBuffer page;
    page.set(reinterpret_cast<const unsigned char*>("<input name=KV-ID value=secret10>"), 33);
    ASSERT_EQ(answer.addCmd(zkn_rsp_set_body, &page), 0u);
    std::string rawLine = "Set-Cookie: k=secret7";
    // Goes through addRawCmd, so describe gets bytes instead of a value. As a body command it is
    // hidden before its text is examined.
    ZKNBuffer raw(rawLine.c_str(), static_cast<int>(rawLine.size()));
    ASSERT_EQ(answer.addRawCmd(zkn_rsp_set_body, &raw), 0u);
    // The trace outlives this test while log is a local, so it must not keep pointing there.
    trace->setLog(nullptr, false);
    trace->setLevel(0);

    // "secret1" is also the start of "secret10", so its search covers both.
    for (const char* secret : {"secret1", "c2VjcmV0MQ", "secret2", "secret3", "secret4", "secret5", "secret6",
                               "secret7", "secret8", "secret9", "secret10"})
        EXPECT_EQ(log.lines.find(secret), std::string::npos) << secret << " in\n" << log.lines;
    // An empty log would pass every search above; this line proves that commands were traced and
    // that the placeholder took the place of the body.
    EXPECT_NE(log.lines.find("cmd(zkn_req_set_body): <data not displayed for security reasons>"), std::string::npos)
        << log.lines;
    EXPECT_NE(log.lines.find("shown"), std::string::npos) << "other headers stay readable";
    EXPECT_NE(log.lines.find("Authorization"), std::string::npos) << "the name is shown, not its value";
}

}  // namespace
