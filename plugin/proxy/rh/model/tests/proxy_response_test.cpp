// The proxy response: every change an answer command, cookies and the P3P
// header, redirects, and the transaction that finalises it all.
#include <gtest/gtest.h>

#include "proxy_rig.h"

namespace {

using zkntest::ProxyRig;
using zkntest::text;

TEST(ProxyResponse, SettersAppendInOrderAndGettersAreUnsupported) {
    ProxyRig rig;
    rig.build();
    ZKNProxyResponse& r = *rig.response;
    EXPECT_EQ(r.addHeader(ZKNStringRef("A"), ZKNStringRef("1")), 0u);
    EXPECT_EQ(r.setHeader(ZKNStringRef("B"), ZKNStringRef("2")), 0u);
    EXPECT_EQ(r.setCode(403), 0u);
    EXPECT_EQ(r.setBody(ZKNBuffer("page", 4)), 0u);
    EXPECT_EQ(r.setBody("/tmp/file.html"), 0u);
    EXPECT_EQ(r.setContentType(ZKNStringRef("text/plain")), 0u);
    EXPECT_EQ(r.setKeepAlive(), 0u);
    EXPECT_EQ(r.requestWSA(), 0u);
    EXPECT_EQ(r.setSubCode(7), 0u);
    EXPECT_EQ(r.setBodyToDefault(), 0u);
    EXPECT_EQ(r.captureResponse(ZKNStringRef("key-1")), 0);
    EXPECT_TRUE(r.isCapturingResponse());
    EXPECT_EQ(rig.request->getSSLSession(), nullptr);
    const std::vector<std::string> expected = {"21 A: 1", "22 B: 2", "24 403", "25 page", "26 /tmp/file.html",
                                               "28 text/plain", "30", "33", "37 7", "32", "36", "34 key-1"};
    EXPECT_EQ(rig.commands(), expected);

    int code = 0;
    ZKNStringRef s;
    ZKNNCPStringRef n;
    ZKNBuffer b;
    EXPECT_EQ(r.getCode(&code), DVZIC0001E);
    EXPECT_EQ(r.getSubCode(&code), DVZIC0001E);
    EXPECT_EQ(r.getUTF8Header(ZKNStringRef("A"), &s), DVZIC0001E);
    EXPECT_EQ(r.getNCPHeader(ZKNStringRef("A"), &n), DVZIC0001E);
    EXPECT_EQ(r.getBody(&b), DVZIC0001E);
    EXPECT_EQ(r.getContentType(&n), DVZIC0001E);
    EXPECT_EQ(r.setIsDefaultBody(true), DVZIC0001E);
    unsigned length = 0;
    EXPECT_EQ(r.getContentLength(&length), DVZIC0001E);
}

TEST(ProxyResponse, BeginNewDiscardsEverythingBefore) {
    ProxyRig rig;
    rig.build();
    rig.request->setHeader(ZKNStringRef("X"), ZKNStringRef("1"));
    rig.response->setCode(500);
    ASSERT_EQ(rig.response->beginNew(), 0u);
    rig.response->setCode(200);
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"35", "24 200"}));
}

TEST(ProxyResponse, CookiesBecomeSetCookieHeadersWhenFinalised) {
    ProxyRig rig;
    rig.build();
    ZKNProxyResponse& r = *rig.response;
    const ZKNStringRef path("/app"), age("60");
    ASSERT_EQ(r.setCookie(ZKNStringRef("a"), ZKNStringRef("1"), &path, nullptr, nullptr, &age, 1, true, -1), 0);
    ASSERT_EQ(r.setCookie(ZKNStringRef("b"), ZKNStringRef("2"), nullptr, nullptr, nullptr, nullptr, -1, -1), 0u);
    // Same name (any case) and path: the value is replaced, not added.
    ASSERT_EQ(r.setCookie(ZKNStringRef("A"), ZKNStringRef("3"), &path, nullptr, nullptr, nullptr, -1, false, -1), 0);
    EXPECT_TRUE(rig.commands().empty());
    rig.transaction->setAnswerCode(zkn_send_default_rsp_to_client);
    ASSERT_EQ(rig.transaction->finalize(), 0);
    int32_t code = -1;
    const std::vector<std::string> cmds = rig.commands(&code);
    EXPECT_EQ(code, zkn_send_default_rsp_to_client);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0], "21 Set-Cookie: a=3; Path=/app; Max-Age=60; Secure; HttpOnly");
    EXPECT_EQ(cmds[1], "21 Set-Cookie: b=2");
}

struct RedirectCase {
    const char* name;
    const char* url;
    bool head;
    std::vector<std::string> expected;
};

class Redirects : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(Redirects, WholeResponse) {
    const RedirectCase& c = GetParam();
    ProxyRig rig;
    rig.build(c.head);
    ASSERT_EQ(rig.response->generateNCPRedirect(ZKNStringRef(c.url), "C", "UTF-8"), 0);
    EXPECT_EQ(rig.commands(), c.expected);
}

const char kSentence[] =
    "DVZIC1142E   If your browser does not automatically load the redirected page click the following link: ";

std::string page(const std::string& href, const std::string& shown) {
    return std::string("25 <html><head><title>302 Moved Temporarily</title>") +
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head><body>" + kSentence +
           "<a href=\"" + href + "\">" + shown + "</a></body></html>";
}

std::vector<std::string> head(const std::string& location) {
    return {"22 Location: " + location, "30",       "24 302", "22 Cache-control: no-cache, no-store",
            "22 Pragma: no-cache",       "28 text/html"};
}

std::vector<std::string> full(const std::string& location, const std::string& shown) {
    std::vector<std::string> out = head(location);
    out.push_back("32");
    out.push_back(page(location, shown));
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, Redirects,
    ::testing::Values(RedirectCase{"plain", "https://h/x?a=1&b=2", false,
                                   full("https://h/x?a=1&b=2", "https://h/x?a=1&amp;b=2")},
                      RedirectCase{"cut_at_quote", "/x\"><script>", false, full("/x", "/x")},
                      RedirectCase{"cut_at_line_break", "/x\r\nSet-Cookie: a=1", false, full("/x", "/x")},
                      RedirectCase{"head_gets_no_body", "/y", true, head("/y")}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

TEST(ProxyResponse, HeadSuppressesBodies) {
    ProxyRig rig;
    rig.build(true);
    EXPECT_EQ(rig.response->setBody(ZKNBuffer("x", 1)), 0u);
    EXPECT_EQ(rig.response->setBody("/tmp/f"), 0u);
    EXPECT_TRUE(rig.commands().empty());
}

TEST(ProxyResponse, RedirectWithoutLocaleNamesTheLocalCodePage) {
    ProxyRig rig;
    rig.build();
    ASSERT_EQ(rig.response->generateUTF8Redirect(ZKNStringRef("/z"), nullptr, nullptr), 0);
    const std::vector<std::string> cmds = rig.commands();
    ASSERT_EQ(cmds.size(), 8u);
    EXPECT_NE(cmds[7].find("charset="), std::string::npos);
    EXPECT_EQ(cmds[7].find("charset=\""), std::string::npos) << cmds[7];
    EXPECT_NE(cmds[7].find("<a href=\"/z\">/z</a>"), std::string::npos);
}

TEST(ProxyTransaction, AnswerCodeAndFinalise) {
    ProxyRig rig;
    rig.build();
    ZKNProxyTransaction& t = *rig.transaction;
    EXPECT_EQ(t.answerCode(), zkn_continue);
    EXPECT_FALSE(t.rspIsPending());
    t.setAnswerCode(zkn_continue_uninteresting);
    EXPECT_FALSE(t.rspIsPending());
    t.setAnswerCode(zkn_send_rsp_to_client);
    t.setAnswerCode(zkn_send_default_rsp_to_client);
    EXPECT_TRUE(t.rspIsPending());
    EXPECT_EQ(t.request(), rig.request.get());
    EXPECT_EQ(static_cast<ZKNTransaction&>(t).request(), rig.request.get());
    EXPECT_EQ(t.logMessage(zkn_log_error, "text"), DVZIC0001E);
    EXPECT_EQ(t.logMessage(zkn_log_error, static_cast<unsigned long>(DVZIC0002E)), DVZIC0001E);
    ASSERT_EQ(t.finalize(), 0);
    int32_t code = -1;
    EXPECT_TRUE(rig.commands(&code).empty());
    EXPECT_EQ(code, zkn_send_default_rsp_to_client);
    void* block = t.duplicate("copy");
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(static_cast<char*>(block), "copy");
    t.deallocate(block);
}

TEST(ProxyTransaction, FailingFinaliseStepLeavesTheCodeUnwritten) {
    ProxyRig rig;
    rig.plugin.request.http = "GET / HTTP/1.1\r\n\r\n";
    rig.build(false, 96);
    for (int i = 0; i < 4; ++i)
        rig.response->setCookie(ZKNStringRef("cookie-with-a-long-name"), ZKNStringRef("value"), nullptr, nullptr,
                                nullptr, nullptr, -1, -1);
    ZKNStringRef path("/p");
    rig.response->setCookie(ZKNStringRef("second-cookie-name"), ZKNStringRef("a-longer-value"), &path, nullptr,
                            nullptr, nullptr, -1, -1);
    rig.response->setCookie(ZKNStringRef("third-cookie-name"), ZKNStringRef("a-longer-value"), &path, nullptr,
                            nullptr, nullptr, -1, -1);
    rig.transaction->setAnswerCode(zkn_send_rsp_to_client);
    EXPECT_EQ(rig.transaction->finalize(), static_cast<int>(DVZIC0012E));
}

struct ServerCase {
    std::string vhost, name;
    int port;
};

TEST(ProxyServerAndSSL, FieldsAsSentAndMissing) {
    ProxyRig rig;
    rig.plugin.server->vhost = "site-1";
    rig.plugin.server->name = "www.example.org";
    rig.plugin.server->port = 8443;
    rig.secure("session-bytes", true);
    rig.cert->issuer = "CN=CA";
    rig.cert->subject = "CN=user";  // no serial number
    rig.build();
    ZKNProxyServer* server = rig.request->getServer();
    ZKNStringRef v;
    int port = 0;
    ASSERT_EQ(server->getVHostID(&v), 0u);
    EXPECT_EQ(text(v), "site-1");
    ASSERT_EQ(server->getName(&v), 0u);
    EXPECT_EQ(text(v), "www.example.org");
    ASSERT_EQ(server->getPort(&port), 0u);
    EXPECT_EQ(port, 8443);
    ZKNStringRefT<char> portText;
    ASSERT_EQ(server->getPortString(&portText), 0u);
    EXPECT_EQ(text(portText), "8443");

    int secure = 0;
    ASSERT_EQ(rig.request->getSecurity(&secure), 0u);
    EXPECT_EQ(secure, 1);
    ZKNProxySSLSession* ssl = rig.request->getSSLSession();
    ASSERT_NE(ssl, nullptr);
    ZKNBuffer id;
    ASSERT_EQ(ssl->getID(&id), 0u);
    EXPECT_EQ(text(id), "session-bytes");
    EXPECT_EQ(ssl->canRequestClientCert(), 1);
    EXPECT_FALSE(ssl->clientCertRequested());
    EXPECT_FALSE(ssl->requestCertByRedirect());
    ZKNCertificate* cert = ssl->getClientCert();
    ASSERT_NE(cert, nullptr);
    ASSERT_EQ(cert->getIssuerDN(&v), 0u);
    EXPECT_EQ(text(v), "CN=CA");
    ASSERT_EQ(cert->getSubjectDN(&v), 0u);
    EXPECT_EQ(text(v), "CN=user");
    EXPECT_EQ(cert->getSerialNumber(&v), DVZIC0002E);
    EXPECT_EQ(ssl->requestClientCert(), 0u);
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"29"}));
}

TEST(ProxyServerAndSSL, NothingSent) {
    ProxyRig rig;
    rig.plugin.server->vhost.clear();
    rig.plugin.server->name.clear();
    rig.plugin.server->port = -1;
    rig.secure("", false);
    rig.build();
    ZKNStringRef v;
    int port = 0;
    EXPECT_EQ(rig.request->getServer()->getVHostID(&v), DVZIC0002E);
    EXPECT_EQ(rig.request->getServer()->getName(&v), DVZIC0002E);
    EXPECT_EQ(rig.request->getServer()->getPort(&port), DVZIC0002E);
    ZKNProxySSLSession* ssl = rig.request->getSSLSession();
    ASSERT_NE(ssl, nullptr);
    ZKNBuffer id;
    EXPECT_EQ(ssl->getID(&id), DVZIC0002E);
    EXPECT_EQ(ssl->getClientCert(), nullptr);
    EXPECT_EQ(static_cast<ZKNSSLSession*>(ssl)->getClientCert(), nullptr);
}

}  // namespace
