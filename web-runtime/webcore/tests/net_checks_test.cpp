/*
 * Feeds tables of strings to isHostName, isPort and isIpAddress2 and compares each answer with the
 * 1 or 0 beside the text. The checks look at form, so a well-formed address need not be a usable
 * one. The tests share no state, only the Case type, and a failure prints the string concerned.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "webcore/kvw_net.h"

namespace {

struct Case {
    std::string text;
    int ok;
};

TEST(NetChecks, HostNames) {
    // A percent sign needs two hex digits after it: "%41" passes, while "%zz" and the shortened
    // "a%4" do not. The length limit is 255 characters, tested on both sides. Bytes above 0x7f are
    // refused unless they are percent-encoded, as in "caf%C3%a9.example".
    const Case cases[] = {
        {"www.example.com", 1},
        {"a", 1},
        {"my_host-1~!$&'()*+,;=", 1},
        {"caf%C3%a9.example", 1},
        {"%41", 1},
        {std::string(255, 'h'), 1},
        {std::string(256, 'h'), 0},
        {"", 0},
        {"%zz", 0},
        {"a%4", 0},  // encoding cut short by the end
        {"a%", 0},
        {"bad host", 0},
        {"user@host", 0},
        {"host:80", 0},
        {"h\xc3\xa9", 0},
        {"[::1]", 0},
        // The edges of the classes a host byte may belong to.
        {"AZaz09", 1},
        {"a/b", 0},
        {"a?b", 0},
        {"a#b", 0},
        {"a\"b", 0},
        {"a<b", 0},
        {"a`b", 0},
        {"a{b", 0},
        {"a\\b", 0},
        {"a\x7f", 0},
        {"a\tb", 0},
        {"a\xe9", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(isHostName(c.text.c_str()), c.ok) << c.text;
    EXPECT_EQ(isHostName(nullptr), 0);
}

TEST(NetChecks, Ports) {
    // Both the value and the number of digits are limited. "00080" has five digits and passes as
    // 80, while "000080" has the same value but six digits and is refused. Signs and leading
    // blanks are not skipped.
    const Case cases[] = {
        {"1", 1},     {"80", 1},     {"00080", 1}, {"65535", 1}, {"0", 0},  {"65536", 0},
        {"99999", 0}, {"000080", 0}, {"", 0},      {"8a", 0},    {"-1", 0}, {" 80", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(isPort(c.text.c_str()), c.ok) << c.text;
    EXPECT_EQ(isPort(nullptr), 0);
}

TEST(NetChecks, Ipv4Addresses) {
    // A segment has one to three digits, leading zeros included: "001" passes, "0001" and "1234"
    // do not. There must be exactly four segments, none of them empty.
    const Case cases[] = {
        {"1.2.3.4", 1},         {"255.255.255.255", 1}, {"999.1.1.1", 1},  // segment values are not
                                                                           // limited
        {"1.2.3", 0},           {"1.2.3.4.5", 0},       {"1..3.4", 0},    {"1.2.3.4.", 0},
        {"1234.1.1.1", 0},      {"a.b.c.d", 0},         {"", 0},          {"::1", 0},
        {"001.002.003.004", 1}, {"0001.2.3.4", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(isIpAddress2(AF_INET, c.text.c_str()), c.ok) << c.text;
}

TEST(NetChecks, Ipv6Addresses) {
    // A "::" may stand for missing groups once, so "fe80::1:2:3" passes with four colons, while
    // seven groups without it are too few. Groups have at most four hex digits. The last entry has
    // 50 characters, 35 for the groups and 15 for the IPv4 part.
    const Case cases[] = {
        {"::1", 1},
        {"1::", 1},
        {"::", 1},
        {"1::2", 1},
        {"fe80::1:2:3", 1},
        {"1:2:3:4:5:6:7:8", 1},
        {"2001:DB8:0:0:0:0:0:1", 1},
        {"::ffff:1.2.3.4", 1},
        {"::1.2.3.4", 1},
        {"1::2::3", 0},  // two "::"
        {"1:::2", 0},
        {"1:2:3:4:5:6:7", 0},  // too few groups without "::"
        {"1:2:3:4:5:6:7:8:9", 0},
        {"1:2:3:4:5:6:1.2.3.4", 0},  // six colons and an IPv4 part: needs 7
        {":1:2:3:4:5:6:7", 0},       // empty group away from "::"
        {"1:2:3:4:5:6:7:", 0},
        {"12345::1", 0},
        {"g::1", 0},
        {"::ffff:1.2.3", 0},  // bad embedded IPv4
        {"::ffff:1.2.3.4.5", 0},
        {"1.2.3.4", 0},
        {"1:2.3.4.5", 0},
        {"", 0},
        {"1:2:3:4:5:6:7::8", 0},                                    // eight colons
        {"0000:0000:0000:0000:0000:0000:ffff:255.255.255.255", 0},  // over 45 characters
    };
    for (const auto& c : cases) EXPECT_EQ(isIpAddress2(AF_INET6, c.text.c_str()), c.ok) << c.text;
}

TEST(NetChecks, FamiliesAndNull) {
    // A null address is accepted for both families, unlike an empty string, and unlike a null host
    // name or port, which give 0.
    EXPECT_EQ(isIpAddress2(AF_INET, nullptr), 1);
    EXPECT_EQ(isIpAddress2(AF_INET6, nullptr), 1);
    // The family is checked as well as the text: a well-formed IPv4 address is refused under a
    // family that is neither AF_INET nor AF_INET6.
    EXPECT_EQ(isIpAddress2(AF_UNIX, "1.2.3.4"), 0);
    EXPECT_EQ(isIpAddress2(AF_INET, "1.2.3.4"), 1);
    EXPECT_EQ(isIpAddress2(AF_INET6, "1.2.3.4"), 0);
}

}  // namespace
