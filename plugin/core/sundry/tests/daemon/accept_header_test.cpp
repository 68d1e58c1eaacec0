#include <string>

#include <gtest/gtest.h>

#include "zkn/zkn_accept_header.h"

namespace {

std::string charsets(const std::string& header) {
    ZKNString out;
    zkn_parse_accept_charset(ZKNStringRef(header.data(), static_cast<int>(header.size())), &out);
    return std::string(out.getData(), static_cast<size_t>(out.getLen()));
}

std::string languages(const std::string& header) {
    ZKNString out;
    zkn_parse_accept_language(ZKNStringRef(header.data(), static_cast<int>(header.size())), &out);
    return std::string(out.getData(), static_cast<size_t>(out.getLen()));
}

TEST(AcceptHeader, Charsets) {
    std::string sixteen;
    for (int i = 1; i <= 16; ++i) sixteen += (i > 1 ? "," : "") + std::string("cs") + std::to_string(i);
    struct Case {
        std::string header, list;
    } cases[] = {
        {"iso-8859-1;q=0.3, utf-8", "utf-8,iso-8859-1"},
        {"*", ""},
        {"*;q=0.5, utf-8;q=0.1", "utf-8"},
        {"a;q=0.5, b;q=0.5, c", "c,a,b"},
        {"a;q=0, b", "b"},
        {"abcdefghijklmnopqrst", "abcdefghijklmnopq"},
        {"x ;q=0.9", "x "},
        {"  ,  , koi8-r", "koi8-r"},
        {"", ""},
        {"   ", ""},
        {sixteen, sixteen.substr(0, sixteen.rfind(",cs16"))},
        // The quality is the number after the first "=", whatever its name.
        {"u;level=1;q=0.2, v;q=0.4", "u,v"},
    };
    for (const Case& c : cases) EXPECT_EQ(charsets(c.header), c.list) << c.header;
}

TEST(AcceptHeader, Languages) {
    std::string eleven;
    for (int i = 0; i < 11; ++i) eleven += (i > 0 ? "," : "") + std::string(i == 10 ? "ja" : "de");
    struct Case {
        std::string header, list;
    } cases[] = {
        {"en", "en,C,"},
        {"EN", "en,C,"},
        {"de-de;q=0.8, fr-ca", "fr_CA,de_DE,fr,de,"},
        {"de-de, de-at", "de_DE,de_AT,de,"},
        {"pt-br;q=0", ""},
        {"", ""},
        {eleven, "de,de,de,de,de,de,de,de,de,de,"},
    };
    for (const Case& c : cases) EXPECT_EQ(languages(c.header), c.list) << c.header;
}

}  // namespace
