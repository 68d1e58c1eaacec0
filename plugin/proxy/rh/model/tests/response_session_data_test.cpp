// The request pass's question and response commands kept in the session for
// a captured response, and their replay into the captured-response answer.
#include <gtest/gtest.h>

#include "model/zkn_proxy_response_session_data.h"
#include "pic_msgs.h"
#include "proxy_rig.h"
#include "zkn/module/zkn_session_data_key_manager.h"
#include "zkn/module/zkn_session_data_mgr.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/zkn_trace.h"

namespace {

using zkntest::ProxyRig;

/* A captured-response pass: a fresh answer that starts a new response, and
 * its own transaction, request and response. */
struct CapturedPass {
    ZKNLocalMem answerMem;
    ZKNSharedMemAllocator answerWriter;
    std::unique_ptr<ZKNWebTransAnswerMarshaller> answer;
    std::unique_ptr<ZKNProxyRequest> request;
    std::unique_ptr<ZKNProxyResponse> response;
    std::unique_ptr<ZKNProxyTransaction> transaction;
    ZKNSharedMemIterator reader;
    ZKNWebReqQuestionUnmarshaller question;

    CapturedPass() {
        EXPECT_EQ(answerMem.create(nullptr, 0, 1 << 16), 0u);
        answerWriter.initialize(&answerMem, 0, 1 << 16);
        answer = std::make_unique<ZKNWebTransAnswerMarshaller>(&answerWriter);
        request = std::make_unique<ZKNProxyRequest>(nullptr);
        response = std::make_unique<ZKNProxyResponse>(nullptr);
        transaction = std::make_unique<ZKNProxyTransaction>(nullptr);
        EXPECT_EQ(response->initialize(answer.get(), false), 0);
        EXPECT_EQ(transaction->initialize(answer.get(), request.get(), response.get()), 0);
        EXPECT_EQ(response->beginNew(), 0u);
    }
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        EXPECT_EQ(answer->marshal(answerWriter), 0u);
        ZKNSharedMemIterator walk;
        EXPECT_EQ(walk.initialize(answerWriter), 0u);
        ZKNWebTransAnswerIter iter;
        EXPECT_EQ(iter.unmarshal(walk, nullptr), 0u);
        while (iter.next()) out.push_back(ProxyRig::describe(iter));
        return out;
    }
};

TEST(ResponseSessionData, ResponseCommandsOfTheRequestPassAreReplayedAfterTheNewResponse) {
    ProxyRig rig;
    rig.plugin.request.uri = "/captured/page.html";
    rig.build();
    rig.request->setHeader(ZKNStringRef("X-Req"), ZKNStringRef("r"));
    ASSERT_EQ(rig.response->addHeader(ZKNStringRef("X-Kept"), ZKNStringRef("1")), 0u);
    ASSERT_EQ(rig.response->setCode(302), 0u);
    ASSERT_EQ(rig.response->captureResponse(ZKNStringRef("session-key")), 0);
    rig.transaction->setAnswerCode(zkn_continue);
    ASSERT_EQ(rig.transaction->finalize(), 0);

    ZKNProxyResponseSessionData data(nullptr);
    ASSERT_EQ(data.initialize(rig.transaction.get()), 0u);
    EXPECT_EQ(data.storedCommands(), 2);
    // The request pass's answer is left as it was.
    const auto passed = rig.commands();
    EXPECT_EQ(passed.back().rfind("34", 0), 0u) << passed.back();

    CapturedPass captured;
    ASSERT_EQ(data.restore(captured.transaction.get(), &captured.reader, &captured.question), 0u);
    EXPECT_EQ(captured.commands(), (std::vector<std::string>{"35", "21 X-Kept: 1", "24 302"}));
    ZKNStringRef uri;
    ASSERT_EQ(captured.request->getURI(&uri), 0u);
    EXPECT_EQ(zkntest::text(uri), "/captured/page.html");

    // A second captured answer for the same object gets none of them.
    CapturedPass again;
    ASSERT_EQ(data.restore(again.transaction.get(), &again.reader, &again.question), 0u);
    EXPECT_EQ(again.commands(), (std::vector<std::string>{"35"}));
}

TEST(ResponseSessionData, OnlyRequestCommandsAndTheCaptureLeaveNothingToReplay) {
    ProxyRig rig;
    rig.build();
    rig.request->setHeader(ZKNStringRef("X-Req"), ZKNStringRef("r"));
    ASSERT_EQ(rig.response->captureResponse(ZKNStringRef("k")), 0);
    ASSERT_EQ(rig.transaction->finalize(), 0);
    ZKNProxyResponseSessionData data(nullptr);
    ASSERT_EQ(data.initialize(rig.transaction.get()), 0u);
    EXPECT_EQ(data.storedCommands(), 0);
    CapturedPass captured;
    ASSERT_EQ(data.restore(captured.transaction.get(), &captured.reader, &captured.question), 0u);
    EXPECT_EQ(captured.commands(), (std::vector<std::string>{"35"}));
}

TEST(ResponseSessionData, AHeadRequestGetsStoredCommandsButNoBodyOfTheResponsePass) {
    struct Case {
        const char* method;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"HEAD", {"35", "24 404"}},
        {"GET", {"35", "24 404", "25 <html>replaced</html>"}},
    };
    for (const Case& c : cases) {
        ProxyRig rig;
        rig.plugin.request.method = c.method;
        rig.plugin.request.http = std::string(c.method) + " /index.html HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
        rig.build(std::string(c.method) == "HEAD");
        ASSERT_EQ(rig.response->setCode(404), 0u);
        ASSERT_EQ(rig.response->captureResponse(ZKNStringRef("k")), 0);
        ASSERT_EQ(rig.transaction->finalize(), 0);
        ZKNProxyResponseSessionData data(nullptr);
        ASSERT_EQ(data.initialize(rig.transaction.get()), 0u);

        CapturedPass captured;
        ASSERT_EQ(data.restore(captured.transaction.get(), &captured.reader, &captured.question), 0u);
        const char body[] = "<html>replaced</html>";
        ASSERT_EQ(captured.response->setBody(ZKNBuffer(body, static_cast<int>(sizeof body - 1))), 0u);
        EXPECT_EQ(captured.commands(), c.commands) << c.method;
    }
}

TEST(ResponseSessionData, IsNeverMarshalled) {
    ZKNSessionDataKeyManager keys;
    ASSERT_EQ(keys.initialize(nullptr), 0u);
    int key = -1;
    ASSERT_EQ(keys.createKey(ZKNProxyResponseSessionData::m_type, ZKNProxyResponseSessionData::m_instance, &key,
                             nullptr),
              0u);
    ZKNTrace trace(9, "test.response-data", nullptr);
    ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);
    mgr.m_trace = &trace;
    auto* data = new (static_cast<ZKNAllocator*>(nullptr)) ZKNProxyResponseSessionData(nullptr);
    data->changed();
    ASSERT_EQ(mgr.addDataObj(key, data, true), 0u);
    ZKNSessionDataStrings table;
    ASSERT_EQ(mgr.marshal(&table, true), 0u);
    EXPECT_EQ(table.getCount(), 0);
    // Removing it leaves no deletion marker either.
    mgr.commitChange();
    ASSERT_EQ(mgr.addDataObj(key, nullptr, true), 0u);
    ASSERT_EQ(mgr.marshal(&table, false), 0u);
    EXPECT_EQ(table.getCount(), 0);
    mgr.commitChange();
    EXPECT_EQ(mgr.getDataObj(key), nullptr);
}

}  // namespace
