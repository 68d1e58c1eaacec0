// Cipher rules per client address: which rule a client matches and the
// cipher list text it gets for each protocol version.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ssl/ssl_qop_mgmt.h"
#include "tlk/tlk.h"

namespace {

struct Rule {
    const char* kind;  // "host", "net" or "default"
    const char* address;
    const char* mask;
    const char* value;
};

void load(const std::vector<Rule>& rules) {
    ssl_qop_mgmt_reset();
    for (const Rule& r : rules) {
        in6_addr address{}, mask{};
        const std::string kind = r.kind;
        if (kind == "default") {
            ASSERT_EQ(ssl_qop_mgmt_add_entry(nullptr, nullptr, r.value), 0);
            continue;
        }
        ASSERT_TRUE(parse_address(r.address, &address, 0)) << r.address;
        if (kind == "net") {
            ASSERT_TRUE(parse_address(r.mask, &mask, 1)) << r.mask;
        }
        ASSERT_EQ(ssl_qop_mgmt_add_entry(&address, kind == "net" ? &mask : nullptr, r.value), 0) << r.value;
    }
}

std::string specs(int buffer, const char* client, unsigned fips = 0, unsigned aes = 1) {
    sockaddr_storage s{};
    if (std::string(client).find(':') != std::string::npos) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&s);
        six->sin6_family = AF_INET6;
        inet_pton(AF_INET6, client, &six->sin6_addr);
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&s);
        four->sin_family = AF_INET;
        inet_pton(AF_INET, client, &four->sin_addr);
    }
    char* text = ssl_qop_mgmt_get_cipher_specs(buffer, reinterpret_cast<sockaddr*>(&s), fips, aes);
    std::string out = text != nullptr ? text : "(null)";
    std::free(text);
    return out;
}

TEST(SslQopMgmt, RulesChooseTheCipherLists) {
    const struct Case {
        const char* what;
        std::vector<Rule> rules;
        const char* client;
        int buffer;
        unsigned fips;
        unsigned aes;
        const char* expected;
    } cases[] = {
        {"host rule wins over a network rule",
         {{"host", "10.1.2.3", nullptr, "AES-128"}, {"net", "10.0.0.0", "255.0.0.0", "RC4-128"}},
         "10.1.2.3", TLK_TLSV12_CIPHER_SPECS, 0, 1, "2F3C9C"},
        {"the network rule serves the rest of the network",
         {{"host", "10.1.2.3", nullptr, "AES-128"}, {"net", "10.0.0.0", "255.0.0.0", "RC4-128"}},
         "10.9.9.9", TLK_TLSV1_CIPHER_SPECS, 0, 1, "04"},
        {"the network rule read last wins (NONE)",
         {{"net", "10.0.0.0", "255.0.0.0", "ALL"}, {"net", "10.1.0.0", "255.255.0.0", "NONE"}},
         "10.1.2.3", TLK_TLSV12_CIPHER_SPECS, 0, 1, ""},
        {"the network rule read last wins (ALL)",
         {{"net", "10.1.0.0", "255.255.0.0", "NONE"}, {"net", "10.0.0.0", "255.0.0.0", "ALL"}},
         "10.1.2.3", TLK_TLSV11_CIPHER_SPECS, 0, 1, "350A2F04050902" "01"},
        {"host lines accumulate in order",
         {{"host", "10.1.2.3", nullptr, "DES-168"}, {"host", "10.1.2.3", nullptr, "AES-256"}},
         "10.1.2.3", TLK_TLSV12_CIPHER_SPECS, 0, 1, "0A353D9D"},
        {"AES left out when unsupported",
         {{"host", "10.1.2.3", nullptr, "DES-168"}, {"host", "10.1.2.3", nullptr, "AES-256"}},
         "10.1.2.3", TLK_TLSV12_CIPHER_SPECS, 0, 0, "0A"},
        {"RC4-128 then ALL keeps RC4 first",
         {{"host", "10.1.2.3", nullptr, "RC4-128"}, {"host", "10.1.2.3", nullptr, "ALL"}},
         "10.1.2.3", TLK_TLSV1_CIPHER_SPECS, 0, 1, "04350A2F056209640306" "0201"},
        {"NONE starts the host over",
         {{"host", "10.1.2.3", nullptr, "ALL"}, {"host", "10.1.2.3", nullptr, "NONE"},
          {"host", "10.1.2.3", nullptr, "aes-128"}},
         "10.1.2.3", TLK_TLSV12_CIPHER_SPECS, 0, 1, "2F3C9C"},
        {"default serves unmatched clients", {{"default", nullptr, nullptr, "AES-256"}}, "192.0.2.1",
         TLK_TLSV12_CIPHER_SPECS, 0, 1, "353D9D"},
        {"empty default: empty lists", {{"host", "10.1.2.3", nullptr, "ALL"}}, "192.0.2.1",
         TLK_TLSV12_CIPHER_SPECS, 0, 1, ""},
        {"FIPS: SSLv2 always empty", {{"default", nullptr, nullptr, "ALL"}}, "192.0.2.1", TLK_V2_CIPHER_SPECS,
         1, 1, ""},
        {"FIPS table for TLS 1.2", {{"default", nullptr, nullptr, "ALL"}}, "192.0.2.1", TLK_TLSV12_CIPHER_SPECS,
         1, 1, "353D9D0A2F3C9C"},
        {"SSLv2 codes are one digit", {{"default", nullptr, nullptr, "RC2-128"}}, "192.0.2.1",
         TLK_V2_CIPHER_SPECS, 0, 1, "3"},
        {"an IPv4 network never matches an IPv6 client outside the mapped range",
         {{"net", "0.0.0.0", "0.0.0.0", "AES-128"}, {"default", nullptr, nullptr, "AES-256"}}, "2001:db8::1",
         TLK_TLSV12_CIPHER_SPECS, 0, 1, "353D9D"},
        {"an IPv6 host rule", {{"host", "2001:db8::1", nullptr, "AES-128"}}, "2001:db8::1",
         TLK_TLSV12_CIPHER_SPECS, 0, 1, "2F3C9C"},
    };
    for (const Case& c : cases) {
        load(c.rules);
        EXPECT_EQ(specs(c.buffer, c.client, c.fips, c.aes), c.expected) << c.what;
    }
    ssl_qop_mgmt_reset();
}

TEST(SslQopMgmt, KeywordsAndInvalidValues) {
    const struct {
        const char* keyword;
        int first;
        int second;
    } cases[] = {
        {"NULL", 15, 17}, {"des-56", 9, 11}, {"RC4-128", 4, 5}, {"NULL-02", 16, -1},
        {"AES-256", 0, -1}, {"FIPS-DES-168", 1, -1}, {"AES-512", -1, -1}, {"", -1, -1},
    };
    for (const auto& c : cases) {
        ssl_qop_mgmt_ciphers second = -2;
        EXPECT_EQ(ssl_qop_mgmt_conv_to_cipher(c.keyword, &second), c.first) << c.keyword;
        EXPECT_EQ(second, c.second) << c.keyword;
    }
    ssl_qop_mgmt_reset();
    EXPECT_EQ(ssl_qop_mgmt_add_entry(nullptr, nullptr, "BLOWFISH"), -1);
    in6_addr a{};
    EXPECT_FALSE(parse_address("www.example.com", &a, 0));  // numeric only
    EXPECT_TRUE(parse_address("10.1.2.3", &a, 0));
    EXPECT_EQ(a.s6_addr[10], 0xFF);
    EXPECT_TRUE(parse_address("255.255.0.0", &a, 1));
    EXPECT_EQ(a.s6_addr[0], 0xFF);  // the mask keeps the 96 high bits
    EXPECT_TRUE(ssl_qop_mgmt_selects_weak("ALL"));
    EXPECT_TRUE(ssl_qop_mgmt_selects_weak("rc4-40"));
    EXPECT_FALSE(ssl_qop_mgmt_selects_weak("AES-128"));
    EXPECT_FALSE(ssl_qop_mgmt_selects_weak("NONE"));
}

}  // namespace
