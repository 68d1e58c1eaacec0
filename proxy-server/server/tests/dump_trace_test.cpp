// Message dumps to the "kvweb.debug" trace and the trace components the log
// set-up registers.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/http_writer.h"
#include "http/url_settings.h"
#include "kv/kv_trace.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_dump.h"
#include "server/logging/kx_trace_setup.h"

namespace {

struct TraceEntry {
    std::string component;
    int level;
    std::string text;
};

class DumpTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kx_trace_components_register(), KV_TRACE_S_OK);
        ASSERT_NE(debug_trace_h, nullptr);
        kv_trace_set_level(debug_trace_h, 0);
        kv_trace_set_writer(&DumpTraceTest::capture, this);
    }
    // Leaves the process as other tests expect it: no capture, no
    // components, the URL decoders silent.
    void TearDown() override {
        kv_trace_set_writer(nullptr, nullptr);
        if (debug_trace_h != nullptr) kv_trace_set_level(debug_trace_h, 0);
        kx_trace_components_unregister();
    }

    static void capture(const char* component, const char*, int, int level, const char* text,
                        void* self) {
        auto* test = static_cast<DumpTraceTest*>(self);
        std::lock_guard<std::mutex> lock(test->mutex_);
        test->entries_.push_back({component, level, text});
    }
    std::vector<TraceEntry> entries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    void clearEntries() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }
    void setLevel(int level) { ASSERT_EQ(kv_trace_set_level(debug_trace_h, level), KV_TRACE_S_OK); }

    // Parses with the dump component off, so only the test's own dumps count.
    static void parseRequest(const std::string& text, HTTPRequest* request) {
        std::string copy = text;
        BufferInStream in(copy.data(), copy.size(), false);
        HTTPParser parser(65536);
        ASSERT_EQ(parser.parseRequest(&in, request, 0), 0u) << text;
    }
    static void parseResponse(const std::string& text, HTTPResponse* response) {
        std::string copy = text;
        BufferInStream in(copy.data(), copy.size(), false);
        HTTPParser parser(65536);
        ASSERT_EQ(parser.parseResponse(&in, response, 0), 0u) << text;
    }
    static std::string threadLine() {
        return "Thread_ID:" +
               std::to_string(static_cast<unsigned>(static_cast<uint64_t>(pthread_self()))) + "\r\n";
    }
    template <typename Message, typename Write>
    static std::string written(Message* message, Write write) {
        BufferStream out;
        HTTPWriter writer;
        EXPECT_EQ((writer.*write)(message, &out), 0u);
        char* data = nullptr;
        size_t length = 0;
        out.doRead(&data, &length);
        return std::string(data, length);
    }

    std::mutex mutex_;
    std::vector<TraceEntry> entries_;
};

constexpr char kRule[] = "---------------------------------------------------\n\n";

TEST_F(DumpTraceTest, RegistersTheFiveComponentsAndHandsTheUrlOneOver) {
    const struct {
        kv_trace_component_public* handle;
        const char* name;
    } expected[] = {{debug_trace_h, "kvweb.debug"},
                    {snoop_client_trace_h, "kvweb.snoop.client"},
                    {snoop_jct_trace_h, "kvweb.snoop.jct"},
                    {snoop_icap_trace_h, "kvweb.snoop.icap"},
                    {url_trace_h, "kvweb.url"}};
    for (const auto& e : expected) {
        ASSERT_NE(e.handle, nullptr) << e.name;
        EXPECT_STREQ(e.handle->name, e.name);
        kv_trace_component_public* found = nullptr;
        EXPECT_EQ(kv_trace_get_handle(e.name, &found), KV_TRACE_S_OK);
        EXPECT_EQ(found, e.handle);
    }
    EXPECT_EQ(url_trace_component(), url_trace_h);

    kx_trace_components_unregister();
    EXPECT_EQ(debug_trace_h, nullptr);
    EXPECT_EQ(url_trace_h, nullptr);
    EXPECT_EQ(url_trace_component(), nullptr);
    EXPECT_FALSE(loggingOn());
    // The set-up may run again in the same process.
    ASSERT_EQ(kx_trace_components_register(), KV_TRACE_S_OK);
    EXPECT_NE(debug_trace_h, nullptr);
    EXPECT_EQ(url_trace_component(), url_trace_h);
}

TEST(DumpTraceInit, FillsTheAddressTaggedSlotsAndTheTlsComponent) {
    kvweb_trace_init();
    EXPECT_EQ(g_dvw_trace_components[0], nullptr);
    const unsigned expected[KX_TRACE_SLOTS] = {0, 6, 4, 4, 19};
    for (int slot = 1; slot < KX_TRACE_SLOTS; ++slot) {
        ASSERT_NE(g_dvw_trace_components[slot], nullptr);
        EXPECT_EQ(g_dvw_trace_components[slot]->subcomp, expected[slot]) << slot;
    }
    EXPECT_NE(g_dvw_trace_components[KX_TRACE_HTTP], g_dvw_trace_components[KX_TRACE_HTTP2]);
    EXPECT_EQ(kvweb_tls_trace_component(), g_dvw_trace_components[KX_TRACE_SSL]);
    EXPECT_NE(g_dvwrte_trace_components[DVWTRACE_AZN], nullptr);
}

TEST_F(DumpTraceTest, OnlyLevelTwoAndAboveWritesOneEntryPerDump) {
    HTTPRequest request;
    parseRequest("GET /a HTTP/1.1\r\nHost: h\r\n\r\n", &request);
    HTTPResponse response(0);
    parseResponse("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", &response);
    for (int level : {0, 1, 2, 9}) {
        setLevel(level);
        clearEntries();
        EXPECT_EQ(loggingOn(), level > 0);
        debugLogClientRequest(&request);
        debugLogJunctionRequest(&request);
        debugLogJunctionResponse(&response);
        debugLogClientResponse(&response);
        log_debug("free text", 0, 1);
        const std::vector<TraceEntry> got = entries();
        if (level < 2) {
            EXPECT_TRUE(got.empty()) << "level " << level;
            continue;
        }
        ASSERT_EQ(got.size(), 5u) << "level " << level;
        const char* banners[] = {"----------------- Browser ===> KV -----------------\n",
                                 "----------------- KV ===> BackEnd -----------------\n",
                                 "----------------- KV <=== BackEnd -----------------\n",
                                 "----------------- Browser <=== KV -----------------\n"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(got[i].component, "kvweb.debug");
            EXPECT_EQ(got[i].level, 2);
            EXPECT_EQ(got[i].text.rfind(banners[i], 0), 0u) << got[i].text;
        }
        EXPECT_EQ(got[4].text, "free text");
        EXPECT_EQ(got[4].level, 2);
    }
}

TEST_F(DumpTraceTest, DumpIsBannerThreadHeadAndRule) {
    HTTPRequest request;
    parseRequest("POST /p?q=1 HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nContent-Length: 0\r\n\r\n", &request);
    HTTPResponse response(0);
    parseResponse("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", &response);
    const std::string requestHead = written(&request, &HTTPWriter::writeRequestNoBody);
    const std::string responseHead = written(&response, &HTTPWriter::writeResponseNoBody);
    ASSERT_FALSE(requestHead.empty());
    ASSERT_FALSE(responseHead.empty());

    setLevel(2);
    debugLogClientRequest(&request);
    debugLogRequest(nullptr, &request);
    debugLogResponse("banner\n", &response);
    const std::vector<TraceEntry> got = entries();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "----------------- Browser ===> KV -----------------\n" + threadLine() +
                               requestHead + kRule);
    EXPECT_EQ(got[1].text, threadLine() + requestHead + kRule);
    EXPECT_EQ(got[2].text, "banner\n" + threadLine() + responseHead + kRule);
}

// The dumped line that starts with `prefix`, or "<none>".
std::string lineStarting(const std::string& dump, const std::string& prefix) {
    size_t pos = 0;
    while (pos < dump.size()) {
        size_t end = dump.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = dump.size();
        const std::string line = dump.substr(pos, end - pos);
        if (line.rfind(prefix, 0) == 0) return line;
        pos = end + 1;
    }
    return "<none>";
}

std::string covered(const std::string& name, size_t valueLength) {
    return name + ":" + std::string(valueLength + 1, '*');
}

TEST_F(DumpTraceTest, SecretValuesAreCoveredInRequests) {
    HTTPRequest request;
    parseRequest(
        "GET /authorization:Basic%20x HTTP/1.1\r\n"
        "Host: h\r\n"
        "Authorization: Basic dXNlcjpwYXNzd29yZA==\r\n"
        "Proxy-Authorization: Bearer tok\r\n"
        "yt-creds: Version=1, BAKs3DCCB...\r\n"
        "Cookie: SESSION=secret-session-id; other=v\r\n"
        "X-Note: authorization: not a secret\r\n"
        "User-Agent: agent\r\n"
        "\r\n",
        &request);
    setLevel(2);
    debugLogClientRequest(&request);
    const std::vector<TraceEntry> got = entries();
    ASSERT_EQ(got.size(), 1u);
    const std::string& dump = got[0].text;

    for (const char* secret : {"dXNlcjpwYXNzd29yZA", "Bearer tok", "BAKs3DCCB", "secret-session-id"})
        EXPECT_EQ(dump.find(secret), std::string::npos) << secret << " in\n" << dump;
    EXPECT_EQ(lineStarting(dump, "authorization:"),
              covered("authorization", std::strlen("Basic dXNlcjpwYXNzd29yZA==")));
    EXPECT_EQ(lineStarting(dump, "proxy-authorization:"),
              covered("proxy-authorization", std::strlen("Bearer tok")));
    EXPECT_EQ(lineStarting(dump, "yt-creds:"), covered("yt-creds", std::strlen("Version=1, BAKs3DCCB...")));
    const std::string cookie = lineStarting(dump, "Cookie:");
    ASSERT_NE(cookie, "<none>") << dump;
    EXPECT_EQ(cookie.find_first_not_of('*', std::strlen("Cookie:")), std::string::npos) << cookie;
    // The request line and other values keep their text.
    EXPECT_EQ(lineStarting(dump, "GET "), "GET /authorization:Basic%20x HTTP/1.1");
    EXPECT_EQ(lineStarting(dump, "x-note:"), "x-note: authorization: not a secret");
    EXPECT_EQ(lineStarting(dump, "user-agent:"), "user-agent: agent");
    EXPECT_EQ(lineStarting(dump, "host:"), "host: h");
}

TEST_F(DumpTraceTest, SetCookieValuesAreCoveredInResponses) {
    HTTPResponse response(0);
    parseResponse(
        "HTTP/1.1 200 OK\r\n"
        "Set-Cookie: SESSION=secret-session-id; Path=/; HttpOnly\r\n"
        "Content-Type: text/html\r\n"
        "Content-Length: 0\r\n"
        "\r\n",
        &response);
    setLevel(2);
    debugLogClientResponse(&response);
    const std::vector<TraceEntry> got = entries();
    ASSERT_EQ(got.size(), 1u);
    const std::string& dump = got[0].text;
    EXPECT_EQ(dump.find("secret-session-id"), std::string::npos) << dump;
    const std::string setCookie = lineStarting(dump, "Set-Cookie:");
    ASSERT_NE(setCookie, "<none>") << dump;
    EXPECT_EQ(setCookie.find_first_not_of('*', std::strlen("Set-Cookie:")), std::string::npos);
    EXPECT_EQ(lineStarting(dump, "HTTP/1.1 200"), "HTTP/1.1 200 OK");
    EXPECT_EQ(lineStarting(dump, "content-type:"), "content-type: text/html");
}

// A header the writer refuses (it would split the message) ends the head
// early; the dump still goes out, with what was written and its rule.
TEST_F(DumpTraceTest, WriterRefusalStillGivesOneDumpWithoutTheBadValue) {
    HTTPRequest request;
    parseRequest("GET /a HTTP/1.1\r\nHost: h\r\n\r\n", &request);
    request.headers.put("x-split", "v\r\nInjected: yes");
    setLevel(2);
    debugLogJunctionRequest(&request);
    const std::vector<TraceEntry> got = entries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text.rfind("----------------- KV ===> BackEnd -----------------\n", 0), 0u);
    EXPECT_NE(got[0].text.find("GET /a HTTP/1.1"), std::string::npos) << got[0].text;
    EXPECT_EQ(got[0].text.find("Injected"), std::string::npos) << got[0].text;
    const std::string rule = kRule;
    ASSERT_GE(got[0].text.size(), rule.size());
    EXPECT_EQ(got[0].text.substr(got[0].text.size() - rule.size()), rule);
}

TEST(DumpCover, CoversOnlySecretHeaderLinesOfTheHead) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"B\nThread_ID:1\r\nGET /x/authorization: HTTP/1.1\r\nauthorization: Basic a\r\n\r\nrule\n",
         "B\nThread_ID:1\r\nGET /x/authorization: HTTP/1.1\r\nauthorization:********\r\n\r\nrule\n"},
        {"Thread_ID:1\r\nHTTP/1.1 200 OK\r\nx-proxy-authorization: a\r\nset-cookie: s=1\r\n"
         "cookie:\r\nx-cookie: v\r\n\r\n",
         "Thread_ID:1\r\nHTTP/1.1 200 OK\r\nx-proxy-authorization:**\r\nset-cookie:****\r\n"
         "cookie:\r\nx-cookie: v\r\n\r\n"},
        // After the empty line nothing is a header any more.
        {"Thread_ID:1\r\nGET / HTTP/1.0\r\n\r\nauthorization: kept\r\n",
         "Thread_ID:1\r\nGET / HTTP/1.0\r\n\r\nauthorization: kept\r\n"},
        // A value that merely mentions a secret name stays.
        {"Thread_ID:1\r\nGET / HTTP/1.0\r\nvia: cookie: x\r\nYT-Creds: c\r\n\r\n",
         "Thread_ID:1\r\nGET / HTTP/1.0\r\nvia: cookie: x\r\nYT-Creds:**\r\n\r\n"},
        // The text may end without a line end.
        {"Thread_ID:1\r\nGET / HTTP/1.0\r\nauthorization: abc", "Thread_ID:1\r\nGET / HTTP/1.0\r\nauthorization:****"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        coverSecretHeaderValues(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

// An external authentication application's answer: the PAC, the session
// identifier and the headers its attribute list names (before or after the
// list) are covered; the other EAI headers stay readable.
TEST(DumpCover, CoversWhatAnEaiApplicationHandsOver) {
    static char pac[] = "am-eai-pac";
    static char session[] = "am-eai-session-id";
    static char xattrs[] = "am-eai-xattrs";
    kxcfg.eai_eai_pac_header = pac;
    kxcfg.eai_eai_session_id_header = session;
    kxcfg.eai_eai_xattrs_header = xattrs;
    std::string text =
        "Thread_ID:1\r\nHTTP/1.1 200 OK\r\nX-Dept: s1\r\nAM-EAI-PAC: p\r\nam-eai-user-id: alice\r\n"
        "am-eai-session-id: s\r\nam-eai-xattrs: x-dept, x-role\r\nx-role: s2\r\nx-other: o\r\n\r\n";
    coverSecretHeaderValues(text);
    EXPECT_EQ(text,
              "Thread_ID:1\r\nHTTP/1.1 200 OK\r\nX-Dept:***\r\nAM-EAI-PAC:**\r\nam-eai-user-id: alice\r\n"
              "am-eai-session-id:**\r\nam-eai-xattrs: x-dept, x-role\r\nx-role:***\r\nx-other: o\r\n\r\n");
    kxcfg.eai_eai_pac_header = nullptr;
    kxcfg.eai_eai_session_id_header = nullptr;
    kxcfg.eai_eai_xattrs_header = nullptr;
}

TEST_F(DumpTraceTest, LogDebugWritesTheGivenBytes) {
    setLevel(2);
    const struct {
        const char* text;
        int32_t length;
        const char* expected;  // null: nothing written
    } cases[] = {
        {nullptr, 0, nullptr},
        {"abc", -1, nullptr},
        {"whole text", 0, "whole text"},
        {"abcdef", 3, "abc"},
        {"ab\0cd", 5, "ab"},
    };
    for (const auto& c : cases) {
        clearEntries();
        log_debug(c.text, c.length, 1);
        const std::vector<TraceEntry> got = entries();
        if (c.expected == nullptr) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].text, c.expected);
        }
    }
    // A length longer than the text stops at its end.
    std::string longer = "xyz";
    clearEntries();
    log_debug(longer.c_str(), 100, 1);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].text, "xyz");
}

}  // namespace
