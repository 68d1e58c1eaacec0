#include <gtest/gtest.h>

#include <vector>

#include "containers_msg_capture.h"
#include "dvweb/mimetable.h"
#include "wns_msgs.h"

namespace {

using containers_test::MessageCapture;

class MimeTable : public ::testing::Test {
protected:
    void SetUp() override {
        capture = &MessageCapture::get();
        table = mimetable_new(0);
    }
    // No destroy function is given because the values are members of the fixture and not heap
    // memory.
    void TearDown() override { mimetable_delete(table, nullptr); }
    void put(const char* pattern, void* value) {
        unsigned long st = 1;
        mimetable_put(table, pattern, value, &st);
        ASSERT_EQ(st, 0u) << pattern;
    }
    void* get(const char* type, unsigned long expectStatus = 0) {
        // Starts at 1 so that a status of 0 must have been written by the call.
        unsigned long st = 1;
        void* v = mimetable_get(table, type, &st);
        EXPECT_EQ(st, expectStatus) << (type ? type : "(null)");
        return v;
    }
    MessageCapture* capture = nullptr;
    mimetable_t* table = nullptr;
    int a = 0, b = 0, c = 0;
};

TEST_F(MimeTable, MostSpecificRowWins) {
    put("text/html", &a);
    put("text/*", &b);
    put("*/*", &c);
    EXPECT_EQ(get("text/html"), &a);
    EXPECT_EQ(get("text/plain"), &b);
    EXPECT_EQ(get("image/gif"), &c);
    EXPECT_EQ(get("TEXT/HTML"), &c);  // case matters
    EXPECT_EQ(get("text", QNFNS0453E), nullptr);  // no "/": the default does not apply
}

// Two kinds of nullptr are told apart by the status: 0 for a proper type with no row, an error for
// a type without a slash.
TEST_F(MimeTable, LookupsWithoutAMatchingRow) {
    put("text/html", &a);
    EXPECT_EQ(get("image/gif"), nullptr);  // no default: NULL, status 0
    EXPECT_EQ(get("texthtml", QNFNS0453E), nullptr);
    EXPECT_TRUE(capture->codes().empty());  // a missing type is not logged

    EXPECT_EQ(get(nullptr, QNFNS0453E), nullptr);
    EXPECT_EQ(capture->codes(), (std::vector<unsigned long>{QNFNS0452E}));

    // A pattern without "/" can still be an exact row.
    unsigned long st = 0;
    mimetable_put(table, "nodelimiter", &b, &st);
    EXPECT_EQ(st, QNFNS0451E);
}

TEST_F(MimeTable, BadPatternsAreLoggedAndRefused) {
    put("*/*", &c);
    // A pattern needs text on both sides of the slash, and a "*" before it goes with a "*" after
    // it.
    for (const char* pattern : {"*/html", "/x", "text/", "text", "", "/", "*/"}) {
        capture->clear();
        unsigned long st = 0;
        mimetable_put(table, pattern, &a, &st);
        EXPECT_EQ(st, QNFNS0451E) << pattern;
        EXPECT_EQ(capture->codes(), (std::vector<unsigned long>{QNFNS0450E})) << pattern;
        // The quotes let the empty pattern be checked too, as ''.
        EXPECT_NE(capture->textOf(QNFNS0450E).find(std::string("'") + pattern + "'"),
                  std::string::npos)
            << capture->textOf(QNFNS0450E);
    }
    // Nothing was added: the default still answers.
    EXPECT_EQ(get("text/html"), &c);
    EXPECT_EQ(get("x/y"), &c);
}

TEST_F(MimeTable, LaterRowOfAPatternIsTheOneFound) {
    put("*/*", &a);
    put("*/*", &b);
    EXPECT_EQ(get("any/thing"), &b);
    put("text/*", &a);
    put("text/*", &c);
    put("text/css", &a);
    put("text/css", &b);
    EXPECT_EQ(get("text/x"), &c);
    EXPECT_EQ(get("text/css"), &b);
}

std::vector<void*> g_freed;
// The destroy function receives the value and nothing else, so the record has to be a global.
void recordFree(void* v) { g_freed.push_back(v); }

TEST(MimeTableDelete, DestroyFunctionSeesEveryRowButTheDefault) {
    mimetable_t* t = mimetable_new(4);
    int a = 0, b = 0, c = 0;
    unsigned long st = 0;
    mimetable_put(t, "text/html", &a, &st);
    mimetable_put(t, "image/*", &b, &st);
    mimetable_put(t, "*/*", &c, &st);
    g_freed.clear();
    mimetable_delete(t, recordFree);
    // With the size fixed at 2, finding both a and b rules out c; the order of the calls is left
    // open.
    ASSERT_EQ(g_freed.size(), 2u);
    EXPECT_NE(std::find(g_freed.begin(), g_freed.end(), &a), g_freed.end());
    EXPECT_NE(std::find(g_freed.begin(), g_freed.end(), &b), g_freed.end());
}

}  // namespace
