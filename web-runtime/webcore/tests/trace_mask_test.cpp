// Covering credentials in trace lines: which argument values and header
// values are covered, where a value ends, and what stays readable.
#include <gtest/gtest.h>

#include <string>

#include "webcore/kvw_trace_mask.h"

namespace {

TEST(TraceMask, CoversCredentialValuesAndKeepsTheRest) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"GET /a?password=pw1&page=2 HTTP/1.1", "GET /a?password=***&page=2 HTTP/1.1"},
        {"[PassWord=x&NEW_PASSWD=yy;Access_Token=zzz]", "[PassWord=*&NEW_PASSWD=**;Access_Token=***]"},
        {"client_secret=s3 next", "client_secret=** next"},
        {"uri (tokenId='t1')", "uri (tokenId='**')"},
        {"user=alice&pass=not-a-match", "user=alice&pass=not-a-match"},
        {"/path/secret/file=x", "/path/secret/file=x"},
        {"cookie: PD-H-SESSION-ID=abc; x=1", "cookie: ************************"},
        {"Set-Cookie: s=1\r\nServer: x", "Set-Cookie: ***\r\nServer: x"},
        {"[] Proxy-Authorization: Basic eHk=", "[] Proxy-Authorization: **********"},
        {"name=\"secret\" token=\"a b\" next", "name=\"secret\" token=\"***\" next"},
        {"password=", "password="},
        // The secret fields of the token and password-change forms, by name.
        {"user=bob&passcode=1234&x=1", "user=bob&passcode=****&x=1"},
        {"old=o1&new1=n1&new2=n2&new=n3&newer=kept", "old=**&new1=**&new2=**&new=**&newer=kept"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        kvw_trace_mask_secrets(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(TraceMask, SessionCookieNamesAreCoveredWhereverTheyShow) {
    kvw_trace_mask_set_names({"KV-H-session-id", ""});
    std::string text = "[/a?kv-h-session-id=abc&KV-H-session-idx=kept] x";
    kvw_trace_mask_secrets(text);
    EXPECT_EQ(text, "[/a?kv-h-session-id=***&KV-H-session-idx=kept] x");
    kvw_trace_mask_set_names({});
    text = "KV-H-session-id=abc";
    kvw_trace_mask_secrets(text);
    EXPECT_EQ(text, "KV-H-session-id=abc");
}

TEST(TraceMask, ArgumentsOnlyLeavesHeaderLikeText) {
    std::string text = "authorization: kept?token=t";
    kvw_trace_mask_arguments(text.data(), text.size());
    EXPECT_EQ(text, "authorization: kept?token=*");
}

// Modules add their token arguments to those set at start-up; each stays
// covered, the names set before included.
TEST(TraceMask, AddedTokenArgumentsJoinTheList) {
    kvw_trace_mask_set_token_arguments({"KV-VF"});
    kvw_trace_mask_add_token_arguments({"KV-ID", "", "kv-id"});
    kvw_trace_mask_add_token_arguments({"MY-TOKEN"});
    std::string text = "/a?x=1&KV-REFERER=a.example&KV-ID=abc&KV-VF=def&MY-TOKEN=g h";
    kvw_trace_mask_arguments(text.data(), text.size());
    EXPECT_EQ(text, "/a?x=1&KV-REFERER=a.example&KV-ID=***&KV-VF=***&MY-TOKEN=* h");
    kvw_trace_mask_set_token_arguments({});
}

}  // namespace
