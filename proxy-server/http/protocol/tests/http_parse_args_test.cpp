// Word splitting of request lines and look-ups in raw header text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "http/http_header_args.h"

namespace {

TEST(HttpParseArgsTest, RequestLineSplitting) {
    struct Case {
        const char* line;
        int parts;
        const char* method;
        const char* uri;
        const char* version;
    };
    const Case cases[] = {
        {"  get   /x   http/1.0  ", 3, "GET", "/x", "HTTP/1.0"},
        {"GET /a b HTTP/1.1", 3, "GET", "/a b", "HTTP/1.1"},
        {"GET /a\t b \tHttP/1.1", 3, "GET", "/a\t b", "HTTP/1.1"},
        {"GET /x HTTP/1", 2, "GET", "/x HTTP/1", nullptr},
        {"GET /x", 2, "GET", "/x", nullptr},
        {"GET /", 0, nullptr, nullptr, nullptr},
        {"GET", 0, nullptr, nullptr, nullptr},
        {"GET   ", 0, nullptr, nullptr, nullptr},
        {"", 0, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string copy = c.line;
        char* parts[3];
        ASSERT_EQ(argifyRequestHeader(copy.data(), parts), c.parts);
        if (c.parts == 0) continue;
        EXPECT_STREQ(parts[0], c.method);
        EXPECT_STREQ(parts[1], c.uri);
        if (c.version == nullptr) {
            EXPECT_EQ(parts[2], nullptr);
        } else {
            EXPECT_STREQ(parts[2], c.version);
        }
    }
}

TEST(HttpParseArgsTest, WordSplitting) {
    std::string text = "  a b  c";
    char* words[4];
    ASSERT_EQ(argify(text.data(), words, 2), 2);
    EXPECT_STREQ(words[0], "a");
    EXPECT_STREQ(words[1], "b  c");

    std::string all = "a\tb c ";
    ASSERT_EQ(argify(all.data(), words, 4), 3);
    EXPECT_STREQ(words[2], "c");

    char** copies = nullptr;
    ASSERT_EQ(argifyWithDup(" one\ntwo\r\n three ", &copies), 3);
    EXPECT_STREQ(copies[0], "one");
    EXPECT_STREQ(copies[2], "three");
    EXPECT_EQ(copies[3], nullptr);
    for (int i = 0; copies[i] != nullptr; ++i) free(copies[i]);
    free(copies);
}

TEST(HttpParseArgsTest, FindHeader) {
    struct Case {
        const char* text;
        const char* name;
        const char* value;  // null: not found
    };
    const Case cases[] = {
        {"Host: abcd\r\n", "Host", "abcd\r\n"},
        {"X-Host: abcd\r\n", "Host", "abcd\r\n"},
        {"host:  abcd\r\n", "HOST", "abcd\r\n"},
        {"Host: a\r\n", "Host", nullptr},
        {"Host:abcd\r\n", "Host", nullptr},
        {"Ho: x\r\n", "Host", nullptr},
        {"A: \nHost: abcd\r\n", "Host", "abcd\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* found = find_header(c.text, c.name, std::string(c.name).size());
        if (c.value == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_STREQ(found, c.value);
        }
    }
    EXPECT_EQ(find_header(nullptr, "Host", 4), nullptr);
}

TEST(HttpParseArgsTest, CopyHeader) {
    expbuf_s_t buffer{};
    ASSERT_EQ(copy_header("Accept: x\r\nhost: a\r\n", "Host", 4, &buffer), 1);
    EXPECT_EQ(std::string(buffer.data, buffer.length), "host: a\r");
    EXPECT_EQ(copy_header("Accept: x\r\nhost: a", "Host", 4, &buffer), 0);
    EXPECT_EQ(copy_header("X-Host: a\r\n", "Host", 4, &buffer), 0);
    EXPECT_EQ(copy_header("Host: a\r\n", nullptr, 0, &buffer), 0);
    expbuf_free(&buffer);
}

}  // namespace
