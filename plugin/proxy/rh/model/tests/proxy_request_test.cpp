// The proxy request over questions written by the plug-in's own writer:
// what it reads from the question and the raw text, and the commands its
// changes append.
#include <gtest/gtest.h>

#include "proxy_rig.h"

namespace {

using zkntest::ProxyRig;
using zkntest::text;

TEST(ProxyRequest, ChangesBecomeCommandsAndReadsStayOriginal) {
    ProxyRig rig;
    rig.plugin.request.http = "GET /a HTTP/1.1\r\nX-A: old\r\n\r\n";
    rig.build();
    ZKNProxyRequest& r = *rig.request;
    EXPECT_EQ(r.addHeader(ZKNStringRef("X-New"), ZKNStringRef("1")), 0u);
    EXPECT_EQ(r.setHeader(ZKNStringRef("X-A"), ZKNStringRef("1")), 0u);
    EXPECT_EQ(r.removeHeader(ZKNStringRef("X-B")), 0u);
    EXPECT_EQ(r.setMethod(ZKNStringRef("POST")), 0u);
    EXPECT_EQ(r.setURI(ZKNStringRef("/b")), 0u);
    EXPECT_EQ(r.setVersion(ZKNStringRef("HTTP/1.0")), 0u);
    EXPECT_EQ(r.setQuery(ZKNStringRef("q=1")), 0u);
    EXPECT_EQ(r.setBody(ZKNBuffer("data", 4)), 0u);
    EXPECT_EQ(r.setWebLogUser(ZKNStringRef("%u"), ZKNStringRef("alice"), ZKNStringRef("x")), 0u);
    EXPECT_EQ(r.retrieveBody(512), 0u);
    EXPECT_EQ(r.retrieveBody(64), 0u);  // nothing marks the body as asked for

    ZKNStringRef v;
    ASSERT_EQ(r.getUTF8Header(ZKNStringRef("X-A"), &v), 0u);
    EXPECT_EQ(text(v), "old");
    EXPECT_EQ(r.getUTF8Header(ZKNStringRef("X-New"), &v), DVZIC0002E);
    ZKNHTTPMethod code;
    ASSERT_EQ(r.getMethod(&code), 0u);
    EXPECT_EQ(code, ZKN_HTTP_POST);  // the one change that is remembered
    ASSERT_EQ(r.getMethod(&v), 0u);
    EXPECT_EQ(text(v), "POST");

    const std::vector<std::string> expected = {
        "0 X-New: 1", "1 X-A: 1", "2 X-B", "3 POST", "4 /b", "5 HTTP/1.0", "6 q=1", "7 data", "8 [%25u] [alice] [x] ",
        "9 512", "9 64"};
    EXPECT_EQ(rig.commands(), expected);
}

TEST(ProxyRequest, BodyAlreadyRequestedAppendsNothing) {
    ProxyRig rig;
    rig.plugin.request.setBodyRequested(true);
    rig.build();
    EXPECT_TRUE(rig.request->bodyRequested());
    EXPECT_EQ(rig.request->retrieveBody(10), DVZIC1014E);
    EXPECT_TRUE(rig.commands().empty());
}

TEST(ProxyRequest, MethodByCodeAndUnknownName) {
    ProxyRig rig;
    rig.build();
    ZKNProxyRequest& r = *rig.request;
    ZKNHTTPMethod code;
    ASSERT_EQ(r.getMethod(&code), 0u);
    EXPECT_EQ(code, ZKN_HTTP_GET);
    EXPECT_EQ(r.setMethod(ZKN_HTTP_MKCOL), 0u);
    EXPECT_EQ(r.setMethod(ZKNStringRef("BREW")), 0u);
    ASSERT_EQ(r.getMethod(&code), 0u);
    EXPECT_EQ(code, ZKN_HTTP_UNRECOGNIZED);
    EXPECT_EQ(rig.commands(), (std::vector<std::string>{"3 MKCOL", "3 BREW"}));
}

TEST(ProxyRequest, QuestionFields) {
    ProxyRig rig;
    rig.plugin.request.uri = "/q/path";
    rig.plugin.request.query = "a=1&a=2&b=";
    rig.plugin.request.connectionID = "conn-7";
    rig.plugin.request.wsaUser = "webuser";
    rig.build();
    ZKNProxyRequest& r = *rig.request;
    ZKNStringRef v;
    ASSERT_EQ(r.getURI(&v), 0u);
    EXPECT_EQ(text(v), "/q/path");
    ASSERT_EQ(r.getConnectionID(&v), 0u);
    EXPECT_EQ(text(v), "conn-7");
    ASSERT_EQ(r.getWSAUser(&v), 0u);
    EXPECT_EQ(text(v), "webuser");
    ASSERT_EQ(r.getQueryArg(ZKNStringRef("a"), &v), 0u);
    EXPECT_EQ(text(v), "1");
    ASSERT_EQ(r.getNextQueryArg(&v), 0u);
    EXPECT_EQ(text(v), "2");
    EXPECT_EQ(r.getNextQueryArg(&v), DVZIC0002E);
    ASSERT_EQ(r.getQueryArg(ZKNStringRef("b"), &v), 0u);
    EXPECT_EQ(text(v), "");
    EXPECT_EQ(r.getQueryArg(ZKNStringRef("A"), &v), DVZIC0002E);
    int secure = -1;
    ASSERT_EQ(r.getSecurity(&secure), 0u);
    EXPECT_EQ(secure, 0);
    EXPECT_EQ(r.getSSLSession(), nullptr);
    EXPECT_EQ(static_cast<ZKNRequest&>(r).getSSLSession(), nullptr);
    EXPECT_NE(r.getServer(), nullptr);
    EXPECT_FALSE(r.isSubRequest());
}

TEST(ProxyRequest, AbsentQuestionFields) {
    ProxyRig rig;
    rig.plugin.request.query.clear();
    rig.plugin.request.clientIP.clear();
    rig.build();
    ZKNProxyRequest& r = *rig.request;
    ZKNStringRef v;
    EXPECT_EQ(r.getQuery(&v), DVZIC0002E);
    EXPECT_EQ(r.getQueryArg(ZKNStringRef("a"), &v), DVZIC0002E);
    EXPECT_EQ(r.getConnectionID(&v), DVZIC0002E);
    EXPECT_EQ(r.getWSAUser(&v), DVZIC0002E);
    EXPECT_EQ(r.getClientIP(v), DVZIC0002E);
    EXPECT_EQ(r.getClientIPFamily(v), DVZIC0002E);
}

struct AddressCase {
    const char* address;
    const char* family;
    int code;
    unsigned long binaryStatus;
    const char* binary;
};

class Addresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Addresses, FamilyAndBinaryForm) {
    const AddressCase& c = GetParam();
    ProxyRig rig;
    rig.plugin.request.clientIP = c.address;
    rig.build();
    ZKNStringRef v;
    ASSERT_EQ(rig.request->getClientIP(v), 0u);
    EXPECT_EQ(text(v), c.address);
    ASSERT_EQ(rig.request->getClientIPFamily(v), 0u);
    EXPECT_EQ(text(v), c.family);
    int code = 0;
    ASSERT_EQ(rig.request->getClientIPFamily(code), 0u);
    EXPECT_EQ(code, c.code);
    ASSERT_EQ(rig.request->getClientIPBin(v), c.binaryStatus);
    if (c.binaryStatus == 0) {
        EXPECT_EQ(text(v), c.binary);
    }
}

INSTANTIATE_TEST_SUITE_P(Client, Addresses,
                         ::testing::Values(AddressCase{"192.168.1.10", "AF_INET", 2, 0, "0xC0A8010A"},
                                           AddressCase{"10.0.0.1", "AF_INET", 2, 0, "0x0A000001"},
                                           AddressCase{"::1", "AF_INET6", 10, DVZIC0002E, ""},
                                           AddressCase{"2001:db8::5", "AF_INET6", 10, DVZIC0002E, ""},
                                           AddressCase{"not-an-address", "AF_INET", 2, DVZIC0002E, ""}));

TEST(ProxyRequest, BodyContentLengthAndForm) {
    ProxyRig rig;
    rig.plugin.request.http = "POST /f HTTP/1.1\r\nContent-Length: 100\r\n\r\nuser=a+b&pw=%41";
    rig.build();
    ZKNProxyRequest& r = *rig.request;
    ZKNBuffer body;
    ASSERT_EQ(r.getPostData(&body), 0u);
    EXPECT_EQ(text(body), "user=a+b&pw=%41");
    unsigned length = 0;
    ASSERT_EQ(r.getContentLength(&length), 0u);
    EXPECT_EQ(length, 100u);
    ZKNNCPStringRef v;
    ASSERT_EQ(r.getPostData(ZKNStringRef("user"), &v), 0u);
    EXPECT_EQ(text(v), "a b");
    ASSERT_EQ(r.getPostData(ZKNStringRef("pw"), &v), 0u);
    EXPECT_EQ(text(v), "A");
    ZKNBuffer all;
    ASSERT_EQ(r.getHTTPBuffer(&all), 0u);
    EXPECT_EQ(text(all), rig.plugin.request.http);
}

TEST(ProxyRequest, ContentLengthNotAllDigitsMakesBodyUnavailable) {
    for (const char* value : {"10x", "4294967296", "5 5", "-1", "0x5"}) {
        ProxyRig rig;
        rig.plugin.request.http = std::string("POST /f HTTP/1.1\r\nContent-Length: ") + value + "\r\n\r\nabc";
        rig.build();
        ZKNBuffer body;
        unsigned length = 0;
        ZKNNCPStringRef v;
        EXPECT_EQ(rig.request->getPostData(&body), DVZIC0002E) << value;
        EXPECT_EQ(rig.request->getContentLength(&length), DVZIC0002E) << value;
        EXPECT_EQ(rig.request->getPostData(ZKNStringRef("a"), &v), DVZIC0002E) << value;
    }
}

struct RawCase {
    const char* raw;
    bool lineParses;
};

class UnparsableRaw : public ::testing::TestWithParam<RawCase> {};

TEST_P(UnparsableRaw, ReadsThatNeedTheTextAnswerNotAvailable) {
    const RawCase& c = GetParam();
    ProxyRig rig;
    rig.plugin.request.http = c.raw;
    rig.build();
    ZKNProxyRequest& r = *rig.request;
    ZKNStringRef v;
    ZKNBuffer b;
    ZKNNCPStringRef n;
    unsigned length = 0;
    EXPECT_EQ(r.getVersion(&v), c.lineParses ? 0u : DVZIC0002E);
    ASSERT_EQ(r.getMethod(&v), 0u);
    EXPECT_EQ(text(v), c.lineParses ? "GET" : "");
    EXPECT_EQ(r.getUTF8Header(ZKNStringRef("Host"), &v), DVZIC0002E);
    EXPECT_EQ(r.getNextUTF8Header(&v), DVZIC0002E);
    EXPECT_EQ(r.getHTTPHeader(&b), DVZIC0002E);
    EXPECT_EQ(r.getPostData(&b), DVZIC0002E);
    EXPECT_EQ(r.getContentLength(&length), DVZIC0002E);
    EXPECT_EQ(r.getPostData(ZKNStringRef("a"), &n), DVZIC0002E);
    EXPECT_EQ(text(r.userAgent()), "None");
}

INSTANTIATE_TEST_SUITE_P(Raw, UnparsableRaw,
                         ::testing::Values(RawCase{"", false}, RawCase{"garbage", false}, RawCase{"GET", false},
                                           RawCase{"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", true},
                                           RawCase{"GET / HTTP/1.1\r\nHost: cut", true}));

TEST(ProxyRequest, FormDataLeavesTheQuestionUntouched) {
    ProxyRig rig;
    rig.plugin.request.http = "POST /f HTTP/1.1\r\n\r\nx=a+b";
    rig.build();
    ZKNNCPStringRef v;
    ASSERT_EQ(rig.request->getPostData(ZKNStringRef("x"), &v), 0u);
    EXPECT_EQ(text(v), "a b");
    ZKNBuffer all, body;
    ASSERT_EQ(rig.request->getHTTPBuffer(&all), 0u);
    EXPECT_EQ(text(all), rig.plugin.request.http);
    ASSERT_EQ(rig.request->getPostData(&body), 0u);
    EXPECT_EQ(text(body), "x=a+b");
}

TEST(ProxyRequest, UserAgentAndQoP) {
    ProxyRig rig;
    rig.plugin.request.http = "GET / HTTP/1.1\r\nUser-Agent: Browser/1.0\r\n\r\n";
    rig.build();
    EXPECT_EQ(text(rig.request->userAgent()), "Browser/1.0");
    EXPECT_EQ(text(rig.request->qopString()), "None");
    EXPECT_EQ(rig.request->getQoP(-1L), 0);
    EXPECT_EQ(rig.request->getQoP(1L), 1);

    ProxyRig secure;
    secure.secure("sid", false);
    secure.build();
    EXPECT_EQ(secure.request->getQoP(-1L), 2);
    EXPECT_EQ(text(secure.request->userAgent()), "None");
}

TEST(ProxyRequest, CookiesReadAndRewrittenOnce) {
    ProxyRig rig;
    rig.plugin.request.http = "GET / HTTP/1.1\r\nCookie: x=1; y=2\r\n\r\n";
    rig.build();
    ZKNProxyRequest& r = *rig.request;
    ZKNNCPStringRef value, path, domain;
    int version = 0;
    ASSERT_EQ(r.getCookie(ZKNStringRef("X"), &value, &path, &domain, &version), 0u);
    EXPECT_EQ(text(value), "1");
    EXPECT_EQ(text(path), "");
    EXPECT_EQ(version, -1);
    ASSERT_EQ(r.getNextCookie(&value, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(text(value), "2");
    EXPECT_EQ(r.getNextCookie(&value, nullptr, nullptr, nullptr), DVZIC0002E);

    ASSERT_EQ(r.setCookie(ZKNStringRef("y"), ZKNStringRef("3"), nullptr, nullptr, 0), 0u);
    ASSERT_EQ(r.setCookie(ZKNStringRef("z"), ZKNStringRef("4"), nullptr, nullptr, 0), 0u);
    EXPECT_TRUE(rig.commands().empty());  // nothing before finalising
    ASSERT_EQ(rig.transaction->finalize(), 0);
    ASSERT_EQ(rig.transaction->finalize(), 0);  // once changed, once sent
    const std::vector<std::string> cmds = rig.commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0], "1 Cookie: x=1; y=3; z=4");
}

TEST(ProxyRequest, CookieSetStates) {
    ProxyRig none;
    none.build();
    ZKNNCPStringRef value;
    EXPECT_EQ(none.request->getCookie(ZKNStringRef("a"), &value, nullptr, nullptr, nullptr), DVZIC0002E);
    EXPECT_EQ(none.request->checkCookieSet(), 0);  // ready and empty

}

TEST(ProxyRequest, AnswerFullReportsTheWriterFailure) {
    ProxyRig rig;
    rig.build(false, 64);
    unsigned long status = 0;
    for (int i = 0; i < 20 && status == 0; ++i)
        status = rig.request->setHeader(ZKNStringRef("X-Long-Header-Name"), ZKNStringRef("some value"));
    EXPECT_EQ(status, DVZIC0012E);
}

TEST(ProxyRequest, RawQuestionCopiedWhole) {
    zkntest::ProxyRig rig;
    rig.plugin.request.http = "GET /saved HTTP/1.1\r\nHost: h\r\n\r\n";
    rig.build();
    int size = 0, offset = -1;
    ASSERT_EQ(rig.request->copyRawRequest(nullptr, &size, &offset), 0);
    EXPECT_GT(size, static_cast<int>(rig.plugin.request.http.size()));
    EXPECT_EQ(offset, 0);
    ZKNLocalMem copy;
    ASSERT_EQ(copy.create(nullptr, 0, size), 0u);
    ASSERT_EQ(rig.request->copyRawRequest(&copy, &size, &offset), 0);
    // The copy reads back as the same question.
    ZKNSharedMemIterator reader;
    ASSERT_EQ(reader.initialize(&copy, 0, size), 0u);
    ZKNWebReqQuestionUnmarshaller again;
    ASSERT_EQ(again.unmarshal(reader, nullptr), 0u);
    EXPECT_EQ(zkntest::text(again.getHTTPParser()), rig.plugin.request.http);
}

}  // namespace
