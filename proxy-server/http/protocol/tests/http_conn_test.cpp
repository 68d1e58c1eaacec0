// Keep-alive and body rules for responses to the browser, as one table.
#include <gtest/gtest.h>

#include <string>

#include "http/http_conn_rules.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "server/config/kx_config.h"

namespace {

struct Case {
    const char* name;
    const char* method;
    const char* version;
    const char* requestConnection;  // null: absent
    uint32_t status;
    const char* contentLength;      // null: absent
    bool giveUseChunked;
    unsigned char forceClose;
    // Expected:
    unsigned char close;
    unsigned char chunked;
    const char* responseConnection;  // null: not set
    const char* transferEncoding;    // null: not set
};

const Case kCases[] = {
    {"1.1 with length stays open", "GET", "HTTP/1.1", nullptr, 200, "5", true, 0, 0, 0, nullptr, nullptr},
    {"1.1 close", "GET", "HTTP/1.1", "Close", 200, "5", true, 0, 1, 0, "close", nullptr},
    {"1.1 no length chunks", "GET", "HTTP/1.1", nullptr, 200, nullptr, true, 0, 0, 1, nullptr, "chunked"},
    {"1.1 no length cannot chunk", "GET", "HTTP/1.1", nullptr, 200, nullptr, false, 0, 1, 0, "close", nullptr},
    {"1.0 Keep-Alive", "GET", "HTTP/1.0", "Keep-Alive", 200, "5", true, 0, 0, 0, "keep-alive", nullptr},
    {"1.0 keep-alive, TE closes", "GET", "HTTP/1.0", "keep-alive, TE", 200, "5", true, 0, 1, 0, "close", nullptr},
    {"1.0 without keep-alive", "GET", "HTTP/1.0", nullptr, 200, "5", true, 0, 1, 0, "close", nullptr},
    {"1.0 keep-alive no length", "GET", "HTTP/1.0", "keep-alive", 200, nullptr, true, 0, 1, 0, "close", nullptr},
    {"0.9 closes", "GET", "HTTP/0.9", "keep-alive", 200, "5", true, 0, 1, 0, "close", nullptr},
    {"other version stays open", "GET", "HTTP/2.0", nullptr, 200, "5", true, 0, 0, 0, nullptr, nullptr},
    {"forced close", "GET", "HTTP/1.1", nullptr, 200, "5", true, 1, 1, 0, "close", nullptr},
    // The last answer of a connection keeps its body's framing.
    {"forced close, no length, chunks", "GET", "HTTP/1.1", nullptr, 200, nullptr, true, 1, 1, 1, "close", "chunked"},
    {"1.1 close, no length, chunks", "GET", "HTTP/1.1", "close", 200, nullptr, true, 0, 1, 1, "close", "chunked"},
    {"1.0 forced close, no length", "GET", "HTTP/1.0", "keep-alive", 200, nullptr, true, 1, 1, 0, "close", nullptr},
    {"HEAD needs no length", "HEAD", "HTTP/1.1", nullptr, 200, nullptr, true, 0, 0, 0, nullptr, nullptr},
    {"304 needs no length", "GET", "HTTP/1.1", nullptr, 304, nullptr, true, 0, 0, 0, nullptr, nullptr},
    {"204 needs no length", "GET", "HTTP/1.1", nullptr, 204, nullptr, false, 0, 0, 0, nullptr, nullptr},
    {"205 needs no length", "GET", "HTTP/1.1", nullptr, 205, nullptr, false, 0, 0, 0, nullptr, nullptr},
    {"1xx needs no length", "GET", "HTTP/1.1", nullptr, 101, nullptr, false, 0, 0, 0, nullptr, nullptr},
};

TEST(HttpConnTest, ConnectionAndBodyRules) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HTTPRequest request;
        request.method = c.method;
        request.version = c.version;
        if (c.requestConnection != nullptr) request.headers.put(HDR_CONNECTION, c.requestConnection);
        HTTPResponse response(0);
        response.statusCode = c.status;
        if (c.contentLength != nullptr) response.headers.put(HDR_CONTENT_LENGTH, c.contentLength);
        unsigned char useChunked = 7;
        unsigned char close = c.forceClose;
        HTTPProto::closeClientConnection(&request, &response, c.giveUseChunked ? &useChunked : nullptr,
                                         &close);
        EXPECT_EQ(close, c.close);
        if (c.giveUseChunked) {
            EXPECT_EQ(useChunked, c.chunked);
        }
        const char* connection = response.headers.get(HDR_CONNECTION);
        if (c.responseConnection == nullptr) {
            EXPECT_EQ(connection, nullptr);
        } else {
            EXPECT_STREQ(connection, c.responseConnection);
        }
        const char* coding = response.headers.get(HDR_TRANSFER_ENCODING);
        if (c.transferEncoding == nullptr) {
            EXPECT_EQ(coding, nullptr);
        } else {
            EXPECT_STREQ(coding, c.transferEncoding);
        }
    }
}

TEST(HttpConnTest, LargeBodiesForOldBrowsersClose) {
    struct Large {
        int32_t option;
        const char* agent;
        const char* length;
        unsigned char close;
    };
    const Large cases[] = {
        {1, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "2147483648", 1},
        {1, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "2147483647", 0},
        {1, "Mozilla/5.0 (compatible; MSIE 7.0)", "3000000000", 0},
        {0, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "3000000000", 0},
    };
    const int32_t saved = kxcfg.server_enable_ie6_2gb_downloads;
    for (const Large& c : cases) {
        SCOPED_TRACE(std::string(c.agent) + " " + c.length);
        kxcfg.server_enable_ie6_2gb_downloads = c.option;
        HTTPRequest request;
        request.method = "GET";
        request.version = "HTTP/1.1";
        request.headers.put(HDR_USER_AGENT, c.agent);
        HTTPResponse response(0);
        response.statusCode = 200;
        response.headers.put(HDR_CONTENT_LENGTH, c.length);
        unsigned char close = 0;
        HTTPProto::closeClientConnection(&request, &response, nullptr, &close);
        EXPECT_EQ(close, c.close);
        if (c.close) {
            EXPECT_STREQ(response.headers.get(HDR_CONNECTION), "close");
        }
    }
    kxcfg.server_enable_ie6_2gb_downloads = saved;
}

}  // namespace
