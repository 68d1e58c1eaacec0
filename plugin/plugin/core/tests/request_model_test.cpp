#include <gtest/gtest.h>

#include <string>

#include "fake_request_model.h"
#include "zkn/model/zkn_cached_request.h"

namespace {

std::string text(const ZKNStringRefT<char>& r) { return std::string(r.getData(), r.getLen()); }

TEST(RequestModel, FullUrlOmitsOnlyTheSchemesDefaultPort) {
    struct Case {
        int secure;
        int port;
        bool hasQuery;
        const char* expected;
    } cases[] = {
        {1, 443, true, "https://host.example/index.html?a=b"},
        {1, 8443, false, "https://host.example:8443/index.html"},
        {0, 443, false, "http://host.example:443/index.html"},
        {0, 80, true, "http://host.example/index.html?a=b"},
    };
    for (const auto& c : cases) {
        FakeTransaction t;
        t.req.secure = c.secure;
        t.server->port = c.port;
        t.req.hasQuery = c.hasQuery;
        t.req.query = "a=b";
        ZKNStringRef url;
        ASSERT_EQ(t.req.getFullURL(&url), 0u);
        EXPECT_EQ(text(url), c.expected);
        int asked = t.req.uriQuestions;
        ASSERT_EQ(t.req.getFullURL(&url), 0u);
        EXPECT_EQ(t.req.uriQuestions, asked) << "built once and kept";
    }
}

TEST(RequestModel, PortStringOfEveryWidth) {
    for (int port : {1, 9, 10, 80, 443, 8080, 10000, 65535}) {
        FakeServer s;
        s.port = port;
        ZKNStringRefT<char> out;
        ASSERT_EQ(s.getPortString(&out), 0u) << port;
        EXPECT_EQ(std::string(out.getData(), static_cast<size_t>(out.getLen())), std::to_string(port));
    }
}

TEST(RequestModel, PortOutsideRangeAndContentLengthWithTrailingText) {
    for (int port : {0, 65536}) {
        FakeServer s;
        s.port = port;
        ZKNStringRefT<char> out;
        EXPECT_EQ(s.getPortString(&out), DVZIC0053E);
    }
    FakeTransaction t;
    t.req.headers["Content-Length"] = "42abc";
    unsigned int length = 0;
    EXPECT_EQ(t.req.getContentLength(&length), DVZIC0053E);
    EXPECT_EQ(length, 42u);
    t.req.headers["Content-Length"] = "17";
    EXPECT_EQ(t.req.getContentLength(&length), 0u);
    EXPECT_EQ(length, 17u);
}

TEST(RequestModel, TransactionResultAndUnknownMessageId) {
    FakeTransaction withoutResponse(false);
    EXPECT_EQ(withoutResponse.setResult(zkn_send_default_rsp_to_client), 0u);
    EXPECT_EQ(withoutResponse.getResult(), zkn_send_default_rsp_to_client);

    FakeTransaction t;
    t.setResult(zkn_send_default_rsp_to_client);
    EXPECT_TRUE(t.rsp.isDefaultBody());
    EXPECT_EQ(t.logMessage(zkn_log_error, 0x35f02ffeUL), 0u);
    ASSERT_EQ(t.logged.size(), 1u);
    EXPECT_NE(t.logged[0].find("DVZIC0640E"), std::string::npos);
    EXPECT_NE(t.logged[0].find("0x35f02ffe"), std::string::npos);
}

TEST(RequestModel, CachedRequestAnswersOnlyWhatItKnows) {
    ZKNStringRef vhost("shop"), uri("/cart");
    ZKNCachedRequest r(vhost, uri, 1);
    ZKNStringRef out;
    int secure = 0;
    ASSERT_EQ(r.getURI(&out), 0u);
    EXPECT_EQ(text(out), "/cart");
    ASSERT_EQ(r.getSecurity(&secure), 0u);
    EXPECT_EQ(secure, 1);
    ASSERT_EQ(r.getServer()->getVHostID(&out), 0u);
    EXPECT_EQ(text(out), "shop");
    ZKNNCPStringRef ncp;
    EXPECT_EQ(r.getFullURL(&out), DVZIC0001E);
    EXPECT_EQ(r.getQuery(&out), DVZIC0001E);
    EXPECT_EQ(r.getUTF8Header(ZKNStringRef("A"), &out), DVZIC0001E);
    EXPECT_EQ(r.setHeader(ZKNStringRef("A"), ZKNStringRefT<char>("b")), DVZIC0001E);
    EXPECT_EQ(r.getCookie(ZKNStringRef("c"), &ncp, nullptr, nullptr, nullptr), DVZIC0001E);
    EXPECT_EQ(r.getNTLMAuthenticatedUser(&out), DVZIC0002E);
    EXPECT_EQ(r.getWSAUser(&out), DVZIC0002E);
    ZKNSSLSession session;
    EXPECT_EQ(session.canRequestClientCert(), 1);
}

}  // namespace
