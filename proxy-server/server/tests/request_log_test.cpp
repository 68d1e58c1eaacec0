// The request log's format expansion on its own (what a daemon cannot be
// made to show: an old request, names at their length limit) and the log
// set-up's refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "azn.h"
#include "http/http_cookie_set.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "http/server/KxConnector.h"
#include "kv/kv_trace.h"
#include "kv/kv_trans.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "server/logging/log_escape.h"
#include "server/logging/request_audit_log.h"
#include "server/logging/transaction_timing.h"

namespace {

class RequestLogLine : public ::testing::Test {
protected:
    std::string expand(const char* format) {
        std::string out;
        kx_expand_log_format(&h_, &request_, &response_, 0, format, out);
        return out;
    }

    h_s_t h_;
    HTTPRequest request_;
    HTTPResponse response_{0};
};

TEST_F(RequestLogLine, ElapsedMicrosecondsOutOfRange) {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    h_.request_time.time = now.tv_sec - 200;
    h_.request_time.usec = now.tv_usec;
    EXPECT_EQ(expand("%F"), "out of range");
    h_.request_time.time = now.tv_sec - 99;
    EXPECT_THAT(expand("%F"), ::testing::MatchesRegex("09[0-9]{7}"));
    EXPECT_THAT(expand("%T"), ::testing::MatchesRegex("10[0-9]"));
}

// Numbers of every length, written without printf: the C library's digits.
TEST_F(RequestLogLine, NumbersOfEveryLength) {
    for (const uint64_t n : {0ULL, 7ULL, 10ULL, 99ULL, 100ULL, 101ULL, 999ULL, 1000ULL, 1234ULL, 65535ULL, 99999ULL,
                             4294967296ULL, 10000000000000000000ULL, 18446744073709551615ULL}) {
        h_.response_bytes = n;
        h_.session_request_count = n;
        const std::string text = std::to_string(n);
        EXPECT_EQ(expand("%B|%b|%d"), text + "|" + (n == 0 ? "-" : text) + "|" + text);
        std::string compiled;
        KxLogFormat("%B|%b|%d").write(&h_, &request_, &response_, compiled);
        EXPECT_EQ(compiled, text + "|" + (n == 0 ? "-" : text) + "|" + text);
    }
}

// The start time in the common log format, and the zone after it, written
// without printf: the same text as the C library's formatting gives.
TEST_F(RequestLogLine, StartTimeInTheCommonFormatAndItsZone) {
    struct Case {
        int64_t time;
        int64_t westMinutes;
        int gmt;
        const char* expected;
    } const cases[] = {
        {0, 0, 0, "01/Jan/1970:00:00:00 +0000"},
        {1798761599, -60, 0, "01/Jan/2027:00:59:59 +0100"},
        {1781234567, 330, 0, "11/Jun/2026:21:52:47 -0530"},
        {1781234567, -765, 0, "12/Jun/2026:16:07:47 +1245"},
        {1781234567, 300, 1, "12/Jun/2026:03:22:47 +0000"},
        // The second's text is kept for the next line: it serves the same
        // second, zone and setting again, and nothing else.
        {1781234567, 300, 1, "12/Jun/2026:03:22:47 +0000"},
        {1781234567, 300, 0, "11/Jun/2026:22:22:47 -0500"},
        {1781234568, 300, 0, "11/Jun/2026:22:22:48 -0500"},
    };
    const int32_t gmt = kxcfg.logging_gmt_time;
    for (const Case& c : cases) {
        h_.request_time.time = c.time;
        h_.request_time.tzone = c.westMinutes;
        kxcfg.logging_gmt_time = c.gmt;
        // The common log format's brackets; a format of one's own has none.
        EXPECT_EQ(expand("%t"), std::string("[") + c.expected + "]") << c.time << " " << c.westMinutes;
        EXPECT_EQ(expand("%{%d/%b/%Y:%H:%M:%S}t"), c.expected);
    }
    kxcfg.logging_gmt_time = gmt;
}

TEST_F(RequestLogLine, EscapesNamesAndTheEndsOfTheFormat) {
    request_.headers.put("x-forty-characters-long-header-name-abcde", "v40");
    request_.headers.put("x-thirty-nine-characters-header-name-ab", "v39");
    request_.headers.put("x-control", "a\x01" "b\x7f" "c");
    struct Case {
        const char* format;
        const char* line;
    } const cases[] = {
        {"\\%\\n\\t\\r\\\\\\q", "%\n\t\r\\\\q"},
        {"end\\", "end"},
        {"end%", "end"},
        {"a%%b", "ab"},
        {"%{x-thirty-nine-characters-header-name-ab}i", "v39"},
        {"%{x-forty-characters-long-header-name-abcde}i", "-"},
        {"%{x-control}i", "a\\x01b\\x7fc"},
        {"%l %Y %{x}y|", "-  |"},
        {"%{x-control}", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.format), c.line) << c.format;
}

// The format is read as it stands at each call: the same text at another
// place reads the same, and a format changed where it stands is read anew.
TEST_F(RequestLogLine, AFormatChangedInPlaceIsReadAnew) {
    char format[] = "a%lb\\t";
    EXPECT_EQ(expand(format), "a-b\t");
    format[1] = 'x';
    format[2] = 'y';
    EXPECT_EQ(expand(format), "axyb\t");
    const std::string copy = format;
    EXPECT_EQ(expand(copy.c_str()), "axyb\t");
}

// A connection of either transport, without a socket.
class TestConnector : public KxConnector {
public:
    TestConnector(int physical, const sockaddr_in& peer)
        : KxConnector(nullptr, -1, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), physical_(physical) {}
    // Over a socket of its own (closed with it), from a peer of any family.
    TestConnector(int physical, int socket, const sockaddr* peer, socklen_t length)
        : KxConnector(nullptr, socket, peer, length), physical_(physical) {}
    int32_t setup() override { return 0; }
    unsigned long write(h_s_t*, const char*, unsigned long, unsigned long*) override { return 0; }
    unsigned long read(h_s_t*, char*, unsigned long, unsigned long*) override { return 0; }
    int getPhysicalType() const override { return physical_; }

private:
    int physical_;
};

sockaddr_in loopback_peer(uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return peer;
}

void add_cookie(CookieSet& cookies, const char* name, const char* value) {
    auto* cookie = new Cookie();
    cookie->name = name;
    cookie->value = value;
    cookies.put(cookie, byName);
}

// The compiled format writes what the format read as it stands writes, for
// every directive, with values that need escaping, masking or are missing.
TEST_F(RequestLogLine, CompiledFormatWritesTheLineOfTheFormatReadAsItStands) {
    TestConnector connector(2, loopback_peer(40002));
    h_.connector = &connector;
    h_.response_bytes = 1234;
    h_.session_request_count = 7;
    struct timeval now {};
    gettimeofday(&now, nullptr);
    h_.request_time.time = now.tv_sec - 500;
    h_.request_time.tzone = -60;
    request_.method = "GET";
    request_.version = "HTTP/1.1";
    ASSERT_EQ(request_.url.buildUrl("/app/p%C3%A4th?password=hunter2&q=%22x%22"), 0u);
    request_.headers.put("host", "www.example.com");
    request_.headers.put("referer", "https://login.example.com/pkmslogin.form?username=u&password=secret");
    request_.headers.put("user-agent", "agent \"quoted\" \x01\x1b[31m\x7f caf\xc3\xa9");
    request_.headers.put("x-empty", "");
    add_cookie(request_.cookies, "choice", "a\tb");
    response_.statusCode = 404;
    response_.headers.put("content-type", "text/html; charset=\"utf-8\"");
    add_cookie(response_.cookies, "back", "\xe2\x82\xac");

    const char* const formats[] = {
        "%h %l %u %t \"%r\" %s %b",
        "%a|%A|%b|%B|%d|%F|%h|%H|%j|%l|%m|%p|%q|%Q|%r|%R|%s|%u|%U|%v|%z|%Z",
        "%{referer}i %{Referer}i %{user-agent}i %{x-empty}i %{x-missing}i %{}i",
        "%{content-type}o %{x-missing}o %{choice}e %{missing}e %{back}E %{}E %{}e %{}o",
        "%{azn_cred_principal_name}C %{}C %t %{%Y-%m-%d \"%H\"}t",
        "\\%\\n\\t\\r\\\\\\q plain %% text%Y %{x}y end\\",
        "%{x-forty-characters-long-header-name-abcde}i %{unclosed",
        "",
        "%",
        "no directives at all",
    };
    for (const char* format : formats) {
        const KxLogFormat compiled(format);
        std::string written = "kept|";
        compiled.write(&h_, &request_, &response_, written);
        EXPECT_EQ(written, "kept|" + expand(format)) << format;
    }
    // The elapsed seconds may turn over between two writings.
    const KxLogFormat seconds("%T");
    std::string before = expand("%T");
    std::string written;
    seconds.write(&h_, &request_, &response_, written);
    EXPECT_THAT(written, ::testing::AnyOf(before, expand("%T")));

    // What the common format gives for these values, escaped and masked.
    std::string line;
    KxLogFormat("%h \"%r\" %{user-agent}i %{referer}i %{choice}e %{back}E %s %b").write(&h_, &request_, &response_, line);
    EXPECT_EQ(line,
              "127.0.0.1 \"GET /app/p\xc3\xa4th?password=****&q=\"x\" HTTP/1.1\" "
              "agent \"quoted\" \\x01\\x1b[31m\\x7f caf\xc3\xa9 "
              "https://login.example.com/pkmslogin.form?username=u&password=**** a\\x09b \xe2\x82\xac 404 1234");
    h_.connector = nullptr;
}

// Each directive of a compiled format writes its own field: one request's
// values and what each letter gives for them, and the start time of
// requests one second apart, each with its own second's text.
TEST_F(RequestLogLine, EachDirectiveOfACompiledFormatWritesItsField) {
    TestConnector connector(2, loopback_peer(40003));
    h_.connector = &connector;
    h_.response_bytes = 5120;
    h_.session_request_count = 12;
    request_.method = "POST";
    request_.version = "HTTP/1.0";
    ASSERT_EQ(request_.url.buildUrl("/a%20b/c?pin=1234&x=%41"), 0u);
    request_.headers.put("host", "app.example.org");
    request_.headers.put("referer", "http://app.example.org/login?password=pw&u=1");
    request_.headers.put("x-tab", "a\tb");
    response_.statusCode = 302;
    response_.headers.put("location", "/next");
    add_cookie(request_.cookies, "pick", "one");
    add_cookie(response_.cookies, "given", "two");
    struct Case {
        const char* format;
        const char* field;
    } const cases[] = {
        {"%h", "127.0.0.1"},
        {"%a", "127.0.0.1"},
        {"%l", "-"},
        {"%u", "-"},
        {"%{azn_cred_principal_name}C", "-"},
        {"%b", "5120"},
        {"%B", "5120"},
        {"%d", "12"},
        {"%s", "302"},
        {"%m", "POST"},
        {"%H", "HTTP/1.0"},
        {"%v", "app.example.org"},
        {"%{host}i", "app.example.org"},
        {"%{x-tab}i", "a\\x09b"},
        {"%{referer}i", "http://app.example.org/login?password=****&u=1"},
        {"%{location}o", "/next"},
        {"%{pick}e", "one"},
        {"%{given}E", "two"},
        {"%{given}e", "-"},
        {"%z", "/a b/c"},
        {"%Z", "/a%20b/c"},
        {"%U", "/a b/c?pin=1234&x=A"},
        {"%q", "?pin=1234&x=A"},
        {"%r", "POST /a b/c?pin=1234&x=A HTTP/1.0"},
        {"%h %l %u \"%r\" %s %b", "127.0.0.1 - - \"POST /a b/c?pin=1234&x=A HTTP/1.0\" 302 5120"},
    };
    for (const Case& c : cases) {
        std::string line;
        KxLogFormat(c.format).write(&h_, &request_, &response_, line, true);
        EXPECT_EQ(line, std::string(c.field) + "\n") << c.format;
    }

    // The start time: the thread keeps a second's text for the next request
    // of that second, and a request of the next second writes its own.
    const int32_t gmt = kxcfg.logging_gmt_time;
    kxcfg.logging_gmt_time = 0;
    h_.request_time.tzone = -120;
    const KxLogFormat clf("%t");
    const struct {
        int64_t time;
        const char* text;
    } seconds[] = {
        {1798754399, "[31/Dec/2026:23:59:59 +0200]"},
        {1798754399, "[31/Dec/2026:23:59:59 +0200]"},
        {1798754400, "[01/Jan/2027:00:00:00 +0200]"},
        {1798754400, "[01/Jan/2027:00:00:00 +0200]"},
        {1798754401, "[01/Jan/2027:00:00:01 +0200]"},
    };
    for (const auto& second : seconds) {
        h_.request_time.time = second.time;
        std::string line;
        clf.write(&h_, &request_, &response_, line);
        EXPECT_EQ(line, second.text) << second.time;
    }
    kxcfg.logging_gmt_time = gmt;
    h_.connector = nullptr;
}

// The request line of "%r" and "%R": copied as it stands when nothing in
// it is to be escaped or masked, and escaped and masked piece by piece
// when something is, wherever it stands, in lines that fit what the line
// gathers, that meet its end and that are longer than it.
TEST_F(RequestLogLine, RequestLineWrittenWholeOrPieceByPiece) {
    TestConnector connector(1, loopback_peer(40004));
    h_.connector = &connector;
    const std::string longPath = "/" + std::string(600, 'l');
    struct Case {
        const char* method;
        std::string url;
        const char* version;
        const char* host;
        const char* r;
        std::string bigR;
    } const cases[] = {
        {"GET", "/demo/1k.html", "HTTP/1.1", "www.example.com", "GET /demo/1k.html HTTP/1.1",
         "GET HTTP://www.example.com/demo/1k.html HTTP/1.1"},
        {"G\x01T", "/p", "HTTP/1.1", "h", "G\\x01T /p HTTP/1.1", "G\\x01T HTTP://h/p HTTP/1.1"},
        {"GET", "/a%0ab%7F", "HTTP/1.1", "h", "GET /a\\x0ab\\x7f HTTP/1.1", "GET HTTP://h/a\\x0ab\\x7f HTTP/1.1"},
        {"GET", "/p", "HTTP/1.1\x1f", "h", "GET /p HTTP/1.1\\x1f", "GET HTTP://h/p HTTP/1.1\\x1f"},
        {"GET", "/p", "HTTP/1.1", "h\x1b[0m", "GET /p HTTP/1.1", "GET HTTP://h\\x1b[0m/p HTTP/1.1"},
        {"GET", "/p?password=s&x=1", "HTTP/1.1", "h", "GET /p?password=****&x=1 HTTP/1.1",
         "GET HTTP://h/p?password=****&x=1 HTTP/1.1"},
        {"GET", "/p?q=1", "HTTP/1.1", "h", "GET /p?q=1 HTTP/1.1", "GET HTTP://h/p?q=1 HTTP/1.1"},
        {"GET", longPath, "HTTP/1.1", "h", nullptr, "GET HTTP://h" + longPath + " HTTP/1.1"},
    };
    for (const Case& c : cases) {
        request_.method = c.method;
        request_.version = c.version;
        ASSERT_EQ(request_.url.buildUrl(c.url.c_str()), 0u);
        request_.headers.put("host", c.host);
        const std::string r = c.r != nullptr ? c.r : "GET " + longPath + " HTTP/1.1";
        for (const std::size_t before : {0, 300, 490, 509}) {
            SCOPED_TRACE(c.url.substr(0, 20) + " after " + std::to_string(before));
            const std::string lead(before, 'p');
            std::string line;
            KxLogFormat((lead + "\"%r\" %R|").c_str()).write(&h_, &request_, &response_, line);
            EXPECT_EQ(line, lead + "\"" + r + "\" " + c.bigR + "|");
        }
    }
    // Without a Host, "%R" has no line to write.
    request_.headers.remove("host");
    std::string line;
    KxLogFormat("%r %R").write(&h_, &request_, &response_, line);
    EXPECT_EQ(line, "GET " + longPath + " HTTP/1.1 -");
    h_.connector = nullptr;
}

// Values short and long, escaped and masked, standing anywhere in a line
// written piece by piece: nothing is lost, doubled or reordered where a
// piece meets the end of what the line gathers before it is handed on,
// and a value longer than that goes in whole.
TEST_F(RequestLogLine, LongValuesReachTheLineWholeWhereverTheyFallInIt) {
    request_.method = "GET";
    request_.version = "HTTP/1.1";
    response_.statusCode = 200;
    for (const std::size_t length : {1, 100, 127, 128, 129, 300, 511, 512, 513, 1500}) {
        std::string header;
        for (std::size_t i = 0; i < length; ++i) header += i % 50 == 7 ? '\x01' : static_cast<char>('a' + i % 26);
        request_.headers.put("x-long", header.c_str());
        const std::string target = "/" + std::string(length, 'u') + "?password=" + std::string(length, 's') + "&x=1";
        ASSERT_EQ(request_.url.buildUrl(target.c_str()), 0u);
        for (const std::size_t before : {0, 200, 509}) {
            SCOPED_TRACE(std::to_string(length) + " after " + std::to_string(before));
            const std::string lead(before, 'p');
            const std::string format = lead + "%{x-long}i %U %{x-long}i \"%r\" %s";
            std::string expected = "kept|" + lead;
            kx_log_escape_append(expected, header.data(), header.size());
            expected += ' ';
            kx_log_escape_append_masked(expected, target.data(), target.size());
            expected += ' ';
            kx_log_escape_append(expected, header.data(), header.size());
            expected += " \"GET ";
            kx_log_escape_append_masked(expected, target.data(), target.size());
            expected += " HTTP/1.1\" 200";
            ASSERT_NE(expected.find("password=****&x=1"), std::string::npos);

            std::string written = "kept|";
            KxLogFormat(format.c_str()).write(&h_, &request_, &response_, written);
            EXPECT_EQ(written, expected);
            EXPECT_EQ("kept|" + expand(format.c_str()), expected);
        }
    }
}

// A value's bytes to escape found wherever they stand among the words the
// scan reads, whole and overlapping, in values short and long.
// An "=" wherever it stands in values of every length the word-wise copy
// reads in its different ways: the plain copy refuses it only where an
// argument may follow, and the masked copy writes what the masked append
// writes.
TEST(LogEscape, EqualsSignAtEveryPlaceOfAValue) {
    for (std::size_t length = 1; length <= 19; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string value(length, 'p');
            value[length - 1 - at] = '\xff';
            value[at] = '=';
            char room[kx_log_escaped_room(19)];
            EXPECT_EQ(kx_log_copy_plain(room, value.data(), value.size(), true), nullptr) << length << " " << at;
            const char* end = kx_log_copy_plain(room, value.data(), value.size(), false);
            ASSERT_NE(end, nullptr) << length << " " << at;
            EXPECT_EQ(std::string(static_cast<const char*>(room), end), value);
            std::string expected;
            kx_log_escape_append_masked(expected, value.data(), value.size());
            end = kx_log_escape_copy_masked(room, value.data(), value.size());
            EXPECT_EQ(std::string(static_cast<const char*>(room), end), expected) << length << " " << at;
        }
        const std::string secret = "password=" + std::string(length, 's');
        char room[kx_log_escaped_room(40)];
        const char* end = kx_log_escape_copy_masked(room, secret.data(), secret.size());
        EXPECT_EQ(std::string(static_cast<const char*>(room), end), "password=****") << length;
    }
}

TEST(LogEscape, ControlBytesAtEveryPlaceOfALongValue) {
    for (std::size_t length = 1; length <= 19; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
        for (const char c : {'\x00', '\x1f', '\x7f', '\n'}) {
            std::string value(length, 'a');
            value[length - 1 - at] = '\xff';  // a byte from 0x80 up stands as it is
            value[at] = c;
            std::string expected;
            for (const char v : value) {
                if (static_cast<unsigned char>(v) < 0x20 || v == '\x7f') {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(v));
                    expected += hex;
                } else {
                    expected += v;
                }
            }
            std::string out;
            kx_log_escape_append(out, value.data(), value.size());
            EXPECT_EQ(out, expected) << length << " " << at << " " << static_cast<int>(c);
            // Written in place, the pieces around the escaped byte copied
            // however long they are.
            char room[kx_log_escaped_room(19) + 1];
            const char* end = kx_log_escape_copy(room, value.data(), value.size());
            EXPECT_EQ(std::string(static_cast<const char*>(room), end), expected) << length << " " << at << " " << static_cast<int>(c);
        }
    }
    }
    std::string clean;
    kx_log_escape_append(clean, " ~\x80\xfe abcdefghijklmnop", 20);
    EXPECT_EQ(clean, std::string(" ~\x80\xfe abcdefghijklmnop", 20));
    for (std::size_t length = 0; length <= 20; ++length) {
        char room[kx_log_escaped_room(20)];
        const char* end = kx_log_escape_copy(room, " ~\x80\xfe abcdefghijklmnop", length);
        EXPECT_EQ(std::string(static_cast<const char*>(room), end), std::string(" ~\x80\xfe abcdefghijklmnop", length)) << length;
    }
}

// The plain copy refuses a byte to escape (and, asked to, an "=")
// wherever it stands in values of every length its blocks and words read
// in their different ways, and copies the bytes next to those, which stand
// as they are.
TEST(LogEscape, PlainCopyRefusesEachByteToEscapeWhereverItStands) {
    const struct {
        char c;
        bool escaped;
        bool equals;
    } bytes[] = {
        {'\x00', true, false}, {'\x01', true, false}, {'\x1f', true, false}, {'\x7f', true, false},
        {'=', false, true},    {' ', false, false},   {'<', false, false},   {'>', false, false},
        {'~', false, false},   {'\x80', false, false}, {'\x9f', false, false}, {'\xff', false, false},
    };
    for (std::size_t length = 1; length <= 48; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const auto& b : bytes) {
                std::string value(length, 'v');
                value[at] = b.c;
                char room[48];
                const char* plain = kx_log_copy_plain(room, value.data(), value.size(), false);
                const char* unmasked = kx_log_copy_plain(room, value.data(), value.size(), true);
                SCOPED_TRACE(std::to_string(length) + " at " + std::to_string(at) + " byte " +
                             std::to_string(static_cast<unsigned char>(b.c)));
                EXPECT_EQ(plain == nullptr, b.escaped);
                EXPECT_EQ(unmasked == nullptr, b.escaped || b.equals);
                if (unmasked != nullptr) EXPECT_EQ(std::string(static_cast<const char*>(room), unmasked), value);
            }
        }
    }
    char room[1];
    EXPECT_EQ(kx_log_copy_plain(room, "", 0, true), room);
}

// The compiled writer against the lines expected of it for the fields it
// writes in its own ways: addresses of either family, the user with and
// without a principal, statuses of any length, long and escaped URLs, and
// the odd ends of a format.
TEST_F(RequestLogLine, CompiledFormatWritesTheExpectedLineForOddValues) {
    // The local address is the socket's own.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local = loopback_peer(0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(40005);
    six.sin6_addr = in6addr_loopback;
    TestConnector plain(1, loopback_peer(40005));
    auto* connector = new TestConnector(2, fd, reinterpret_cast<const sockaddr*>(&six), sizeof six);
    request_.method = "GET";
    request_.version = "HTTP/1.1";
    ASSERT_EQ(request_.url.buildUrl("/p%01q?a=1"), 0u);
    request_.headers.put("host", "h.example");
    response_.statusCode = 200;
    h_.response_bytes = 0;

    azn_creds_h_t named = 0;
    azn_creds_h_t nameless = 0;
    ASSERT_EQ(azn_creds_create(&named), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(named, 0, azn_cred_principal_name, "cn=J\x01" "ane Doe"), 0u);
    ASSERT_EQ(azn_creds_create(&nameless), 0u);

    struct Case {
        const char* format;
        std::function<void()> setUp;
        std::string line;
    } const cases[] = {
        {"%h|%a|%A", [&] { h_.connector = connector; }, "::1|::1|127.0.0.1"},
        {"%h|%A", [&] { h_.connector = nullptr; }, "-|-"},
        {"%u", [&] { h_.client_ident.creds = named; }, "cn=J\\x01ane Doe"},
        {"%u", [&] { h_.client_ident.creds = nameless; }, "-"},
        {"%u", [&] { h_.client_ident.creds = 0; }, "-"},
        {"%s", [&] { response_.statusCode = 0; }, "0"},
        {"%s", [&] { response_.statusCode = 99; }, "99"},
        {"%s", [&] { response_.statusCode = 100; }, "100"},
        {"%s", [&] { response_.statusCode = 999; }, "999"},
        {"%s", [&] { response_.statusCode = 1000; }, "1000"},
        {"%s %b %B", [&] { response_.statusCode = 503; }, "503 - 0"},
        {"%r", [] {}, "GET /p\\x01q?a=1 HTTP/1.1"},
        {"%R %Q", [&] { h_.connector = &plain; }, "GET HTTP://h.example/p\\x01q?a=1 HTTP/1.1 ?a=1"},
        {"\"%r\" %z",
         [&] { ASSERT_EQ(request_.url.buildUrl(("/" + std::string(3000, 'u') + "%1Bend").c_str()), 0u); },
         "\"GET /" + std::string(3000, 'u') + "\\x1bend HTTP/1.1\" /" + std::string(3000, 'u') + "\\x1bend"},
        {"%m %", [] {}, "GET "},
        {"%m %Y%{x}y%%|", [] {}, "GET |"},
        {"%{x-none}i %{x-none}o %{none}e %{none}C", [] {}, "- - - -"},
    };
    for (const Case& c : cases) {
        c.setUp();
        std::string line;
        KxLogFormat(c.format).write(&h_, &request_, &response_, line, true);
        EXPECT_EQ(line, c.line + "\n") << c.format;
    }
    h_.connector = nullptr;
    h_.client_ident.creds = 0;
    delete connector;
    azn_creds_delete(&named);
    azn_creds_delete(&nameless);
}

TEST_F(RequestLogLine, TimingRecordNamesTheTransport) {
    setenv("KV_TRANS_COMPONENTS", "kv.vortane", 1);
    timing_trace_init();
    std::vector<std::string> records;
    kv_trans_set_writer([](const char* line, void* into) { static_cast<std::vector<std::string>*>(into)->push_back(line); },
                        &records);
    const sockaddr_in peer = loopback_peer(40001);
    request_.headers.put("host", "www.example.com");
    response_.statusCode = 302;
    h_.response_bytes = 17;
    h_.request_number = 3;
    h_.client_ident.kind = 2;
    for (int physical : {1, 2}) {
        TestConnector connector(physical, peer);
        h_.connector = &connector;
        set_timing_point(13);
        log_timing(&h_, &response_, &request_);
        h_.connector = nullptr;
    }
    log_timing(&h_, nullptr, &request_);  // no response: no record
    kv_trans_set_writer(nullptr, nullptr);
    timing_trace_close();
    ASSERT_EQ(records.size(), 2u);
    const std::string data = " 0=www.example.com 1=40001 2=3 3=302 4=17 5=2 6=unauthenticated 7=";
    EXPECT_THAT(records[0], ::testing::EndsWith(data + "HTTP"));
    EXPECT_THAT(records[1], ::testing::EndsWith(data + "HTTPS"));
    EXPECT_THAT(records[1], ::testing::StartsWith("kv.vortane events=13@0 "));
}

// Errors go to standard error in the child, where the death test reads them.
void errors_to_stderr() {
    kvtest::MessageCapture::get();
    unsigned long status = 0;
    kv_svc_routing("ERROR:STDERR:", &status);
}

TEST(RequestLogSetup, UnregistrableTraceComponentEndsTheProcess) {
    EXPECT_EXIT(
        {
            errors_to_stderr();
            kv_trace_shutdown();
            log_setup();
        },
        ::testing::ExitedWithCode(1), "QNFWA0305E.*kv_trace_register_component.*kvweb.debug");
}

void set_up_with_a_bad_audit_type() {
    errors_to_stderr();
    static config_stanza_entry_t entries[] = {{const_cast<char*>("text/*"), const_cast<char*>("no"), 6, 2},
                                              {const_cast<char*>("notatype"), const_cast<char*>("no"), 8, 2}};
    kxcfg.audit_mime_types_stanza.entries = entries;
    kxcfg.audit_mime_types_stanza.count = 2;
    log_setup();
}

TEST(RequestLogSetup, AuditMimeTypeTheTableRefusesEndsTheProcess) {
    EXPECT_EXIT(set_up_with_a_bad_audit_type(), ::testing::ExitedWithCode(1), "QNFNS0450E.*notatype");
}

}  // namespace

namespace {

// The login forms' secret values never reach a log: "****" in their place,
// whatever their length; everything else as it was (escaped).
TEST(LogMasking, SecretArgumentValuesAreStars) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/qzrvlogin.form?username=bob&password=S3cret&login-form-type=pwd",
         "/qzrvlogin.form?username=bob&password=****&login-form-type=pwd"},
        {"/qzrvlogin.form?username=bob&passcode=1&login-form-type=token",
         "/qzrvlogin.form?username=bob&passcode=****&login-form-type=token"},
        {"/qzrvpasswd.form?old=a&new1=bb&new2=ccc", "/qzrvpasswd.form?old=****&new1=****&new2=****"},
        {"?PASSWORD=x;new=y#frag", "?PASSWORD=****;new=****#frag"},
        {"/a?user=pw=password&b=1", "/a?user=pw=password&b=1"},
        {"/a?password=&b=1", "/a?password=&b=1"},
        {"/a?x=1\n&password=2", "/a?x=1\\x0a&password=****"},
        {"/plain/path", "/plain/path"},
    };
    for (const auto& c : cases) {
        std::string escaped;
        kx_log_escape_append_masked(escaped, c.in, std::strlen(c.in));
        EXPECT_EQ(escaped, c.out) << c.in;
        std::string inPlace = c.in;
        kx_log_mask_arguments(inPlace);
        std::string unescaped = c.out;
        if (const size_t at = unescaped.find("\\x0a"); at != std::string::npos) unescaped.replace(at, 4, "\n");
        EXPECT_EQ(inPlace, unescaped) << c.in;
    }
}

}  // namespace
