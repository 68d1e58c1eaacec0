// Questions for the web-request handler written by the plug-in's own
// question writer from a scripted request, and its answers read back with
// the plug-in's answer reader: code and one line per command.
#ifndef ZKN_TEST_ROAD_RIG_H
#define ZKN_TEST_ROAD_RIG_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../proxyif/tests/support/fake_request_model.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/proxyif/zkn_proxyif_request_handler.h"

namespace zkntest {

struct Answer {
    unsigned long status = 0;  // the handler's result
    int32_t code = -1;         // the answer code
    std::vector<std::string> commands;
    std::vector<std::string> texts;  // each command's text value ("" when none)
    /* The text of the first command with that id. */
    std::string text(int id) const {
        for (size_t i = 0; i < commands.size(); ++i)
            if (commands[i] == std::to_string(id) || commands[i].rfind(std::to_string(id) + " ", 0) == 0)
                return texts[i];
        return std::string();
    }
    std::string body;  // the body commands' bytes, joined
    std::string requestBody;  // the request body set for the web server
    std::vector<std::pair<std::string, std::string>> headers;  // response headers added or set
    std::vector<std::pair<std::string, std::string>> requestHeaders;  // request headers added or set
    std::vector<std::string> webLogUser;  // the texts of the web-log user command
    /* The value of the last request header of that name set ("" when none). */
    std::string requestHeader(const std::string& name) const {
        std::string value;
        for (const auto& [n, v] : requestHeaders)
            if (n == name) value = v;
        return value;
    }
    /* The value of the first response header of that name ("" when none). */
    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return std::string();
    }
    bool has(const std::string& line) const {
        for (const std::string& c : commands)
            if (c == line) return true;
        return false;
    }
};

/* A request as the web server gives it: method, path, query, headers, body. */
struct Ask {
    std::string vhostId = "www-id";
    std::string method = "GET";
    std::string uri = "/";
    std::string query;
    std::vector<std::string> headers;
    std::string body;
    bool secure = false;
    std::string sslId = "tls-session";  // the TLS session's identifier when secure
    bool subRequest = false;
    std::string serverName = "www.example.com";  // the host the request names

    std::string raw() const {
        std::string r = method + " " + uri + (query.empty() ? "" : "?" + query) + " HTTP/1.1\r\nHost: " + serverName + "\r\n";
        for (const std::string& h : headers) r += h + "\r\n";
        if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }
};

/* The handler's answer to a question, read back as the plug-in reads it. */
inline Answer answerOf(ZKNProxyIFRequestHandler& handler, ZKNProxyIFMessage* question) {
    Answer result;
    ZKNLocalMem answerMem;
    EXPECT_EQ(answerMem.create(nullptr, 0, 1 << 16), 0u);
    ZKNSharedMemAllocator answerWriter;
    answerWriter.initialize(&answerMem, 0, 1 << 16);
    ZKNProxyIFMessage* answer = nullptr;
    result.status = handler.handleRequest(question, &answer, &answerWriter);
    if (answer == nullptr) return result;
    std::unique_ptr<ZKNProxyIFMessage> owned(answer);
    EXPECT_EQ(answer->marshal(answerWriter), 0u);
    ZKNSharedMemIterator reader;
    EXPECT_EQ(reader.initialize(answerWriter), 0u);
    ZKNWebTransAnswerIter iter;
    EXPECT_EQ(iter.unmarshal(reader, nullptr), 0u);
    result.code = iter.getRspCode();
    while (iter.next()) {
        std::string line = std::to_string(iter.getCmdID());
        ZKNProxyIFMsgInt value;
        ZKNBuffer raw;
        iter.getRawCmdData(&raw);
        if (raw.getLen() == 4 && iter.getCmdData(&value) == 0) line += " " + std::to_string(value.get());
        result.commands.push_back(line);
        ZKNProxyIFMsgString textValue;
        std::string shown;
        if (raw.getLen() != 4 && iter.getCmdData(&textValue) == 0 && textValue.get().getData() != nullptr)
            shown.assign(textValue.get().getData(), static_cast<size_t>(textValue.get().getLen()));
        result.texts.push_back(shown);
        ZKNProxyIFMsgBuffer bytes;
        ZKNProxyIFMsgNameValue header;
        if ((iter.getCmdID() == zkn_rsp_add_header || iter.getCmdID() == zkn_rsp_set_header) &&
            iter.getCmdData(&header) == 0)
            result.headers.emplace_back(
                std::string(header.getName().getData(), static_cast<size_t>(header.getName().getLen())),
                std::string(header.getValue().getData(), static_cast<size_t>(header.getValue().getLen())));
        if ((iter.getCmdID() == zkn_req_add_header || iter.getCmdID() == zkn_req_set_header) &&
            iter.getCmdData(&header) == 0)
            result.requestHeaders.emplace_back(
                std::string(header.getName().getData(), static_cast<size_t>(header.getName().getLen())),
                std::string(header.getValue().getData(), static_cast<size_t>(header.getValue().getLen())));
        ZKNProxyIFMsgStringList list;
        if (iter.getCmdID() == zkn_req_set_web_log_user && iter.getCmdData(&list) == 0)
            for (const ZKNStringRef* t = list.get(); t != nullptr; t = list.get())
                result.webLogUser.emplace_back(t->getData() != nullptr ? t->getData() : "",
                                               static_cast<size_t>(t->getLen()));
        if (iter.getCmdID() == zkn_req_set_body && iter.getCmdData(&bytes) == 0)
            result.requestBody.assign(reinterpret_cast<const char*>(bytes.get().getData()),
                                      static_cast<size_t>(bytes.get().getLen()));
        if (iter.getCmdID() == zkn_rsp_set_body && iter.getCmdData(&bytes) == 0)
            result.body.append(reinterpret_cast<const char*>(bytes.get().getData()),
                               static_cast<size_t>(bytes.get().getLen()));
    }
    EXPECT_EQ(iter.walkStatus(), 0u);
    return result;
}

inline Answer send(ZKNProxyIFRequestHandler& handler, const Ask& ask) {
    FakeTransaction plugin;
    plugin.request.http = ask.raw();
    plugin.request.method = ask.method;
    plugin.request.uri = ask.uri;
    plugin.request.query = ask.query;
    plugin.request.clientIP = "127.0.0.1";
    plugin.request.subRequest = ask.subRequest;
    plugin.server->vhost = ask.vhostId;
    plugin.server->name = ask.serverName;
    plugin.server->port = ask.secure ? 443 : 80;
    FakeSSLSession* ssl = nullptr;
    if (ask.secure) {
        ssl = new FakeSSLSession(&plugin.journal);
        ssl->id = ask.sslId;
        plugin.request.setSSL(ssl);
        plugin.request.security = 1;
    }
    ZKNLocalMem questionMem;
    EXPECT_EQ(questionMem.create(nullptr, 0, 1 << 16), 0u);
    ZKNSharedMemAllocator questionWriter;
    questionWriter.initialize(&questionMem, 0, 1 << 16);
    ZKNWebReqQuestionMarshaller out(&plugin);
    EXPECT_EQ(out.marshal(questionWriter), 0u);
    ZKNSharedMemIterator questionReader;
    EXPECT_EQ(questionReader.initialize(questionWriter), 0u);
    ZKNProxyIFMessage* made = nullptr;
    EXPECT_EQ(handler.getProxyMsgFactory()->createMsg(&made), 0u);
    std::unique_ptr<ZKNProxyIFMessage> question(made);
    EXPECT_EQ(question->unmarshal(questionReader, nullptr), 0u);
    return answerOf(handler, question.get());
}

}  // namespace zkntest

#endif
