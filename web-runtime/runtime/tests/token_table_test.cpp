#include <gtest/gtest.h>

#include <cstring>

#include "dvweb/token_table.h"

namespace {

void* locate(token_table_t* t, const char* word) { return token_table_locate2(t, word, std::strlen(word)); }

TEST(TokenTable, CaseInsensitiveExactWords) {
    token_table_t* t = token_table_create(1);  // the argument is ignored
    EXPECT_EQ(t->dash_underscore, 0);
    int v = 0, w = 0;
    token_table_add_entry(t, "Content-Type", &v);
    const struct {
        const char* word;
        void* value;
    } cases[] = {
        {"content-type", &v}, {"CONTENT-TYPE", &v}, {"Content-Type", &v}, {"cOnTeNt-tYpE", &v},
        {"Content-Typ", nullptr}, {"Content-Types", nullptr}, {"Content_Type", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(locate(t, c.word), c.value) << c.word;

    // Only the given length counts: the bytes after it are not looked at.
    EXPECT_EQ(token_table_locate2(t, "content-typeXYZ", 12), &v);

    // A prefix gets its own value; the longer word keeps its own.
    token_table_add_entry(t, "Content", &w);
    EXPECT_EQ(locate(t, "content"), &w);
    EXPECT_EQ(locate(t, "content-type"), &v);
    // A second add replaces the value.
    token_table_add_entry(t, "CONTENT", &v);
    EXPECT_EQ(locate(t, "Content"), &v);

    EXPECT_EQ(token_table_locate2(t, "", 0), nullptr);
    EXPECT_EQ(token_table_locate2(t, nullptr, 4), nullptr);
    EXPECT_EQ(token_table_locate2(nullptr, "word", 4), nullptr);
    token_table_add_entry(t, "", &w);
    EXPECT_EQ(token_table_locate2(t, "", 0), &w);
}

TEST(TokenTable, DashAndUnderscoreAlikeOnlyWithTheOption) {
    int v = 0;
    token_table_t* on = token_table_create2(1);
    token_table_t* off = token_table_create2(0);
    token_table_add_entry(on, "x-forwarded-for", &v);
    token_table_add_entry(off, "x-forwarded-for", &v);
    EXPECT_EQ(locate(on, "X_Forwarded_For"), &v);
    EXPECT_EQ(locate(on, "x-forwarded_for"), &v);
    EXPECT_EQ(locate(off, "X_Forwarded_For"), nullptr);
    EXPECT_EQ(locate(off, "X-FORWARDED-FOR"), &v);

    // Bytes above 127 are ordinary bytes of a word.
    token_table_add_entry(off, "caf\xc3\xa9", &v);
    EXPECT_EQ(locate(off, "CAF\xc3\xa9"), &v);
    EXPECT_EQ(locate(off, "caf\xc3\x89"), nullptr);
}

}  // namespace
