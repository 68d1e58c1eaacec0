// The two readers of a request "cookie" line must agree: the quick one that
// takes plain lines as they arrive, and the general scanner that takes
// every line (and is the only one run while the http component's detailed
// trace is on). The scanner is the reference; a line read differently by
// the quick one would change what a back end or the session code sees
// depending on a trace level.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cookie_test_support.h"
#include "http/http_cookie.h"
#include "http/http_cookie_parse.h"
#include "http/http_cookie_set.h"
#include "kv/kv_svc.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "webcore/dvwtrace.h"
#include "webcore/webmsg.h"

namespace {

// Sets the http component's trace level for its lifetime, then puts back the
// level it found: later tests of the program trace as they expect.
class HttpTraceLevel {
public:
    explicit HttpTraceLevel(int level) : before_(current()) { set(level); }
    ~HttpTraceLevel() { set(before_); }
    HttpTraceLevel(const HttpTraceLevel&) = delete;
    HttpTraceLevel& operator=(const HttpTraceLevel&) = delete;

    static int current() {
        const dvwtrace_component_t trace{trv_svc_handle, wwa_s_http};
        return dvwtrace_level(&trace);
    }

private:
    static void set(int level) {
        unsigned long status = 0;
        kv_svc_debug_set_levels(("wwa:http." + std::to_string(level)).c_str(), &status);
        EXPECT_EQ(status, 0u) << level;
    }

    int before_;
};

using cookie_test::describe;
using cookie_test::Pre410CookieHandling;

// What addCookieToSet reads of a line: up to a NUL.
std::string_view upToNul(std::string_view line) {
    return line.substr(0, line.find('\0'));
}

bool hasQuoteOrDollar(std::string_view line) {
    return line.find_first_of("\"$") != std::string_view::npos;
}

class CookieReaders : public ::testing::Test {
protected:
    void SetUp() override {
        // Sets up the serviceability components the trace level lives in.
        kvtest::MessageCapture::get();
        // The quick reader runs only below the detailed level.
        ASSERT_LT(HttpTraceLevel::current(), 9);
    }
};

TEST_F(CookieReaders, QuickReaderReadsEveryLineAsTheScannerDoes) {
    using namespace std::string_literals;
    const std::string longValue(5000, 'v');
    const std::string lines[] = {
        // Plain pairs.
        "a=b",
        "a=b; c=d",
        "a=b;c=d;e=f",
        "SESSION=0123456789abcdef; theme=dark; lang=en-GB",
        // Blanks and tabs around names, values and separators.
        " a=b",
        "a=b ",
        "a = b",
        "a =b; c= d",
        "\ta=b",
        "a\t=\tb\t;\tc=d",
        "a=b ;  c=d  ;   e=f",
        " \t a \t = \t b \t ; \t c \t = \t d \t ",
        "a=b c",
        "a b=c d",
        "a=\t",
        // Empty values and names, names without "=".
        "a=",
        "a=;b=",
        "a= ;b= c",
        "=b",
        "=",
        "==",
        " = ",
        "a",
        "a;b",
        "a; b=c",
        "b=c; a",
        "b=c; a ;d=e",
        "a ; b ; c",
        // Separators at the ends and doubled.
        "a=b;",
        "a=b; ",
        "a=b;\t",
        "a=b;;",
        "a=b;;c=d",
        "a=b; ; c=d",
        ";a=b",
        "; a=b",
        ";",
        ";;",
        " ; ; ",
        " ",
        "\t",
        "",
        // Duplicate names, in either letter case (one replace rule replaces).
        "a=1; a=2",
        "a=1; A=2; a=3",
        "a=1; b=2; a=3; b=4",
        "a; a=",
        // "=" inside values, commas, long and non-ASCII values.
        "a=b=c",
        "a==b",
        "a=b=;c==",
        "token=abc==; sig=x=y=z",
        "a=b, c=d",
        "a=b,c=d; e=f",
        ",=,",
        "a=" + longValue + "; b=c",
        std::string(300, 'n') + "=" + longValue,
        "caf\xc3\xa9=cr\xc3\xa8me; \xff\xfe=\x80",
        "k=\x01\x7f",
        // A NUL ends the line.
        "a=b\0c=d"s,
        "a=b; \0; c=d"s,
        // Lines the quick reader leaves to the scanner.
        "a=\"b\"",
        "a=\"b;c\"; d=e",
        "a=\"unclosed; d=e",
        "a=\"b\";",
        "$Version=1; a=b; $Path=/x; $Domain=.example.com",
        "$Version=\"1\"; a=\"b\"; $Path=\"/\"",
        "a=b; $Path=/p; c=d; $Domain=d.example",
        "$Path=/x; a=b",
        "a=b; $Secure; $HttpOnly",
        "a=b; $Unknown=z",
        "a=$b",
        "$a=b",
    };
    const struct {
        int pre410;
        replaceCond cond;
    } rules[] = {{0, alwaysAppend}, {1, byNameAndPath}};

    for (const auto& rule : rules) {
        Pre410CookieHandling option(rule.pre410);
        for (const std::string& line : lines) {
            SCOPED_TRACE("pre410=" + std::to_string(rule.pre410) + " line=[" + line.substr(0, 60) + "]");
            CookieSet scanned;
            {
                HttpTraceLevel detailed(9);
                ASSERT_EQ(HttpTraceLevel::current(), 9);
                addCookieToSet(scanned, std::string_view(line));
            }
            ASSERT_LT(HttpTraceLevel::current(), 9);
            const std::vector<std::string> expected = describe(scanned);

            // The line as the daemon reads it, which takes the quick reader
            // where it can.
            CookieSet read;
            addCookieToSet(read, std::string_view(line));
            EXPECT_EQ(describe(read), expected);

            // The quick reader alone: it takes every plain line, and what it
            // takes it reads as the scanner does.
            const std::string_view text = upToNul(line);
            if (text.empty()) continue;  // addCookieToSet reads nothing of it
            CookieSet quick;
            const bool taken = addPlainCookies(quick, text, rule.cond);
            EXPECT_EQ(taken, !hasQuoteOrDollar(text));
            if (taken) {
                EXPECT_EQ(describe(quick), expected);
            } else {
                EXPECT_EQ(quick.count(), 0);
            }
        }
    }
}

// At the detailed trace level the quick reader steps aside, so that the
// scanner writes its trace lines.
TEST_F(CookieReaders, QuickReaderDeclinesAtTheDetailedTraceLevel) {
    HttpTraceLevel detailed(9);
    ASSERT_EQ(HttpTraceLevel::current(), 9);
    CookieSet set;
    EXPECT_FALSE(addPlainCookies(set, "a=b; c=d", alwaysAppend));
    EXPECT_EQ(set.count(), 0);
}

}  // namespace
