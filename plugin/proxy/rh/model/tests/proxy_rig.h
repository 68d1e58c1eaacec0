// A web-request question written by the plug-in's own question writer from
// a scripted request, read by the daemon's question reader into the proxy
// request model; what the model appends is read back with the plug-in's
// answer iterator, one line per command.
#ifndef ZKN_TEST_PROXY_RIG_H
#define ZKN_TEST_PROXY_RIG_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../proxyif/tests/support/fake_request_model.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

namespace zkntest {

inline std::string text(const ZKNStringRefT<char>& s) {
    return std::string(s.getData() != nullptr ? s.getData() : "", static_cast<size_t>(s.getLen()));
}
inline std::string text(const ZKNBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.getData()), static_cast<size_t>(b.getLen()));
}

class ProxyRig {
public:
    /* Scripted plug-in request; change it before build(). */
    FakeTransaction plugin;
    FakeSSLSession* ssl = nullptr;
    FakeCertificate* cert = nullptr;

    /* The secure form: a TLS session with the given certificate fields. */
    void secure(const std::string& id, bool withCert) {
        ssl = new FakeSSLSession(&plugin.journal);
        ssl->id = id;
        if (withCert) {
            cert = new FakeCertificate();
            ssl->setCert(cert);
        }
        plugin.request.setSSL(ssl);
        plugin.request.security = 1;
    }

    /* Writes and reads the question, then sets up the daemon's objects;
     * suppressBody as the handler does for HEAD. */
    void build(bool suppressBody = false, int answerSize = 1 << 16) {
        ASSERT_EQ(questionMem.create(nullptr, 0, 1 << 16), 0u);
        questionWriter.initialize(&questionMem, 0, 1 << 16);
        ZKNWebReqQuestionMarshaller out(&plugin);
        ASSERT_EQ(out.marshal(questionWriter), 0u);
        ASSERT_EQ(questionReader.initialize(questionWriter), 0u);
        ASSERT_EQ(question.unmarshal(questionReader, nullptr), 0u);

        ASSERT_EQ(answerMem.create(nullptr, 0, answerSize), 0u);
        answerWriter.initialize(&answerMem, 0, answerSize);
        answer = std::make_unique<ZKNWebTransAnswerMarshaller>(&answerWriter);
        request = std::make_unique<ZKNProxyRequest>(nullptr);
        response = std::make_unique<ZKNProxyResponse>(nullptr);
        transaction = std::make_unique<ZKNProxyTransaction>(nullptr);
        ASSERT_EQ(request->initialize(question, answer.get()), 0);
        ASSERT_EQ(response->initialize(answer.get(), suppressBody), 0);
        ASSERT_EQ(transaction->initialize(answer.get(), request.get(), response.get()), 0);
    }

    /* The answer as the plug-in reads it: "id value" per command. */
    std::vector<std::string> commands(int32_t* code = nullptr) {
        std::vector<std::string> out;
        EXPECT_EQ(answer->marshal(answerWriter), 0u);
        ZKNSharedMemIterator reader;
        EXPECT_EQ(reader.initialize(answerWriter), 0u);
        ZKNWebTransAnswerIter iter;
        EXPECT_EQ(iter.unmarshal(reader, nullptr), 0u);
        if (code != nullptr) *code = iter.getRspCode();
        while (iter.next()) out.push_back(describe(iter));
        EXPECT_EQ(iter.walkStatus(), 0u);
        return out;
    }

    static std::string describe(const ZKNWebTransAnswerIter& iter) {
        const int id = iter.getCmdID();
        std::string line = std::to_string(id);
        ZKNBuffer raw;
        iter.getRawCmdData(&raw);
        switch (id) {
        case zkn_req_add_header:
        case zkn_req_set_header:
        case zkn_rsp_add_header:
        case zkn_rsp_set_header: {
            ZKNProxyIFMsgNameValue v;
            EXPECT_EQ(iter.getCmdData(&v), 0u);
            return line + " " + text(v.getName()) + ": " + text(v.getValue());
        }
        case zkn_req_get_body:
        case zkn_rsp_set_response_code:
        case zkn_rsp_set_response_sub_code: {
            ZKNProxyIFMsgInt v;
            EXPECT_EQ(iter.getCmdData(&v), 0u);
            return line + " " + std::to_string(v.get());
        }
        case zkn_req_set_body:
        case zkn_rsp_set_body: {
            ZKNProxyIFMsgBuffer v;
            EXPECT_EQ(iter.getCmdData(&v), 0u);
            return line + " " + text(v.get());
        }
        case zkn_req_set_web_log_user: {
            ZKNProxyIFMsgStringList v;
            EXPECT_EQ(iter.getCmdData(&v), 0u);
            ZKNString joined;
            v.createString(joined);
            return line + " " + text(ZKNStringRef(joined.getData(), joined.getLen()));
        }
        default:
            break;
        }
        if (raw.getLen() == 0) return line;
        ZKNProxyIFMsgString v;
        EXPECT_EQ(iter.getCmdData(&v), 0u);
        return line + " " + text(v.get());
    }

    ZKNLocalMem questionMem;
    ZKNSharedMemAllocator questionWriter;
    ZKNSharedMemIterator questionReader;
    ZKNWebReqQuestionUnmarshaller question;
    ZKNLocalMem answerMem;
    ZKNSharedMemAllocator answerWriter;
    std::unique_ptr<ZKNWebTransAnswerMarshaller> answer;
    std::unique_ptr<ZKNProxyRequest> request;
    std::unique_ptr<ZKNProxyResponse> response;
    std::unique_ptr<ZKNProxyTransaction> transaction;
};

/* The response body the commands carry, joined: a generated page comes
 * chunk by chunk. */
inline std::string bodyOf(const std::vector<std::string>& commands) {
    std::string body;
    const std::string prefix = std::to_string(zkn_rsp_set_body) + " ";
    for (const std::string& c : commands)
        if (c.compare(0, prefix.size(), prefix) == 0) body += c.substr(prefix.size());
    return body;
}

}  // namespace zkntest

#endif
