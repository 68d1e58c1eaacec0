// The token client's parts on their own: the answer reader over answer
// texts, the expiry reader, the member URL of the ping and the request
// template.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DVWRVOXTokenReq.h"
#include "kvtest/msg_capture.h"
#include "rvox/DVWRVOXPing.h"
#include "rvox/DVWRVOXTokenRsp.h"
#include "rvox/dvw_rvoxsso.h"
#include "rvox/dvw_sts_expiry.h"
#include "wds_msgs.h"
#include "wwa_msgs.h"

namespace {

using ::testing::HasSubstr;

struct Read {
    std::vector<std::string> tokens;
    std::vector<int64_t> expiries;
};

Read readAll(const std::vector<std::string>& fragments, bool preserve) {
    std::vector<char*> pieces;
    for (const std::string& f : fragments) pieces.push_back(const_cast<char*>(f.c_str()));
    bexsec_axiscpp::AnyType any;
    any._array = pieces.data();
    any._size = static_cast<int>(pieces.size());
    DVWRVOXTokenRsp reader(preserve, &any);
    Read out;
    while (reader.parseNext()) {
        char* token = reader.takeToken();
        out.tokens.push_back(token);
        std::free(token);
        out.expiries.push_back(reader.expiry());
    }
    return out;
}

std::string response(const std::string& token, const std::string& expires = "2030-01-02T03:04:05Z") {
    std::string r = "<wst:RequestSecurityTokenResponse><wst:RequestedSecurityToken>" + token +
                    "</wst:RequestedSecurityToken>";
    if (!expires.empty()) r += "<wst:Lifetime><wsu:Expires>" + expires + "</wsu:Expires></wst:Lifetime>";
    return r + "</wst:RequestSecurityTokenResponse>";
}

std::string binary(const std::string& content) {
    return "<wsse:BinarySecurityToken ValueType=\"v\">" + content + "</wsse:BinarySecurityToken>";
}

constexpr int64_t k2030 = 1893553445;  // 2030-01-02 03:04:05 UTC

TEST(RvoxTokenReader, TokensAndExpiries) {
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    struct Case {
        const char* label;
        std::vector<std::string> fragments;
        bool preserve;
        std::vector<std::string> tokens;
        std::vector<int64_t> expiries;
    };
    const std::vector<Case> cases = {
        {"three in one fragment",
         {response(binary("QUFB")) + response(binary("QkJC")) + response(binary("Q0ND"))},
         false,
         {"QUFB", "QkJC", "Q0ND"},
         {k2030, k2030, k2030}},
        {"three fragments joined", {response(binary("QUFB")), response(binary("QkJC")), response(binary("Q0ND"))},
         false, {"QUFB", "QkJC", "Q0ND"}, {k2030, k2030, k2030}},
        {"base64 over lines with blanks", {response(binary("\n  QUFB\n  QkJD\r\n  ==  \n"))}, false, {"QUFBQkJD=="},
         {k2030}},
        {"preserved binary token", {response(binary("QUFB&x"))}, true, {binary("QUFB&amp;x")}, {k2030}},
        {"not a binary token", {response("<x:Token>a&b</x:Token>")}, false, {"<x:Token>a&amp;b</x:Token>"}, {k2030}},
        {"no expiry", {response(binary("QUFB"), "")}, false, {"QUFB"}, {0}},
        {"fractional seconds end the reading", {response(binary("QUFB"), "2030-01-02T03:04:05.25Z")}, false, {}, {}},
        {"other prefixes are not recognised",
         {"<t:RequestSecurityTokenResponse><t:RequestedSecurityToken>x</t:RequestedSecurityToken>"
          "</t:RequestSecurityTokenResponse>"},
         false,
         {},
         {}},
        {"empty answer", {}, false, {}, {}},
    };
    for (const Case& c : cases) {
        const Read r = readAll(c.fragments, c.preserve);
        EXPECT_EQ(r.tokens, c.tokens) << c.label;
        EXPECT_EQ(r.expiries, c.expiries) << c.label;
    }
    // A response without its token ends the reading with the message.
    capture.clear();
    const Read r = readAll({response(binary("QUFB")) +
                                "<wst:RequestSecurityTokenResponse><wst:Lifetime/></wst:RequestSecurityTokenResponse>" +
                                response(binary("QkJC"))},
                           false);
    EXPECT_EQ(r.tokens, std::vector<std::string>{"QUFB"});
    EXPECT_THAT(capture.textOf(QNFDS0453E), HasSubstr("wst:RequestedSecurityToken"));
}

TEST(RvoxTokenReader, ElementsAreFoundWithinTheirLimit) {
    const std::string text = "<a:X k=\"1\">inner</a:X>rest";
    size_t start = 0, length = 0, consumed = 0;
    ASSERT_TRUE(DVWRVOXTokenRsp::locateXMLElement(text.data(), text.size(), -1, "a:X", &start, &length, &consumed));
    EXPECT_EQ(text.substr(start, length), "inner");
    EXPECT_EQ(consumed, text.find("rest"));
    // Beyond the limit, the element is not there.
    EXPECT_FALSE(DVWRVOXTokenRsp::locateXMLElement(text.data(), text.size(), 10, "a:X", &start, &length, &consumed));
    // Without its end tag the element runs to the end of the text.
    const std::string open = "<a:X>unended";
    ASSERT_TRUE(DVWRVOXTokenRsp::locateXMLElement(open.data(), open.size(), -1, "a:X", &start, &length, &consumed));
    EXPECT_EQ(open.substr(start, length), "unended");
    EXPECT_EQ(consumed, open.size());
    EXPECT_FALSE(DVWRVOXTokenRsp::locateXMLElement(open.data(), open.size(), -1, "b:Y", &start, &length, &consumed));
}

TEST(RvoxExpiry, UtcTimes) {
    struct Case {
        const char* text;
        bool ok;
        int64_t seconds;
    };
    const Case cases[] = {
        {"2030-01-02T03:04:05Z", true, k2030},
        {"2030-01-02 03:04:05Z", true, k2030},
        {"2030-01-02T03:04:05Zand more", true, k2030},
        {"1970-01-01T00:00:00Z", true, 0},
        {"2030-01-02T03:04:05.5Z", false, 0},
        {"2030-01-02T03:04:05", false, 0},
        {"tomorrow", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        int64_t out = -1;
        EXPECT_EQ(dvwsts::parseExpiry(c.text, std::strlen(c.text), &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.seconds) << c.text;
        }
    }
}

TEST(RvoxPing, MemberUrls) {
    struct Case {
        const char* url;
        bool tls;
        unsigned long status;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"http://sts.example:9443/TrustServer/x?y=1", false, 0, "sts.example", 9443, "/TrustServer/x?y=1"},
        {"https://sts.example/TrustServer", true, 0, "sts.example", 443, "/TrustServer"},
        {"https://sts.example/TrustServer", false, 0, "sts.example", 80, "/TrustServer"},
        {"http://sts.example:/x", false, QNFWA1087E, "", 0, ""},
        {"http:sts.example/x", false, QNFWA1087E, "", 0, ""},
        {"http://sts.example", false, QNFWA1087E, "", 0, ""},
        {"http://", false, QNFWA1087E, "", 0, ""},
        {"http://h:12ab/x", false, QNFWA1087E, "", 0, ""},
    };
    for (const Case& c : cases) {
        std::string host, path;
        int port = 0;
        EXPECT_EQ(DVWRVOXPing::parseURL(c.url, c.tls, &host, &port, &path), c.status) << c.url;
        if (c.status != 0) continue;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
    EXPECT_EQ(DVWRVOXPing::request("/p", "h", ""),
              "GET /p HTTP/1.1\r\nUser-Agent: Corvane Bexolin Davrel (Vortane)\r\nHost: h\r\nAccept: */*\r\n\r\n");
}

TEST(RvoxTemplate, OnlyTheCountChangesBetweenRequests) {
    kvtest::MessageCapture::get();
    dvw_rvoxsso_handle_t handle = nullptr;  // initialises the XML library
    ASSERT_EQ(dvw_rvoxsso_init(&handle), 0u);
    DVWRVOXTokenReq writer;
    ASSERT_EQ(writer.initialize("http://app/x&y", "", "dvwebrte-sts-client", "urn:type"), 0u);
    EXPECT_THAT(writer.prefix(), HasSubstr("NumberOfTokens=\""));
    EXPECT_EQ(writer.prefix().find("<?xml"), std::string::npos) << "no XML declaration";
    EXPECT_THAT(writer.prefix(), HasSubstr("http://app/x&amp;y"));
    EXPECT_EQ(writer.suffix().substr(0, 1), "\"");
    EXPECT_THAT(writer.suffix(), HasSubstr("urn:type</TokenType>"));
    for (int count : {0, 7, 123456}) {
        DVWRVOXTokenReq::Request request;
        ASSERT_EQ(writer.formatRequest(count, &request), 0u);
        ASSERT_EQ(request.any()->_size, 3);
        EXPECT_EQ(std::string(request.any()->_array[0]), writer.prefix());
        EXPECT_EQ(std::string(request.any()->_array[1]), std::to_string(count));
        EXPECT_EQ(std::string(request.any()->_array[2]), writer.suffix());
    }
    dvw_rvoxsso_shutdown(&handle);
}

}  // namespace
