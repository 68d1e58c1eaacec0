#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../memory/tests/counting_allocator.h"
#include "zkn/zkn_http_parser.h"

namespace {

std::string text(const ZKNStringRefT<char>& r) { return std::string(r.getData(), r.getLen()); }

std::vector<std::string> values(ZKNHTTPHeaderSet& set, const char* name) {
    std::vector<std::string> out;
    ZKNHTTPHdrNameRef key(name);
    ZKNStringRef value;
    for (uint32_t st = set.findFirst(key, value); st == 0; st = set.findNext(value))
        out.push_back(text(value));
    return out;
}

struct BlockCase {
    std::string block;
    uint32_t status;
    const char* name;
    std::vector<std::string> values;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << testing::PrintToString(c.block); }

class HeaderBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(HeaderBlock, Parses) {
    const BlockCase& c = GetParam();
    ZKNHTTPHeaderSet set;
    ZKNBufferCursor cursor(c.block.data(), static_cast<int>(c.block.size()));
    EXPECT_EQ(ZKNHTTPParser::parseHeaderSet(cursor, &set), c.status);
    if (c.name != nullptr) {
        EXPECT_EQ(values(set, c.name), c.values);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderBlock,
    ::testing::Values(
        BlockCase{"X-A: 1\r\nx-a: 2\r\n", 0, "X-A", {"1", "2"}},
        BlockCase{"X-A:\r\n", 0, "x-a", {""}},
        BlockCase{"X-A:v  \r\n", 0, "X-A", {"v  "}},
        BlockCase{"X-A : 1\r\n", ZKN_HTTP_BAD_HEADER_NAME, nullptr, {}},
        BlockCase{"X-A\r\n", ZKN_HTTP_BAD_HEADER_NAME, nullptr, {}},
        BlockCase{"X-A: 1", ZKN_HTTP_HEADER_UNTERMINATED, "X-A", {"1"}},
        BlockCase{"X-A", ZKN_HTTP_UNEXPECTED_END, nullptr, {}},
        BlockCase{"X-A: 1\r\n more\r\n", ZKN_HTTP_BAD_HEADER_NAME, "X-A", {"1"}},
        BlockCase{"X-A:\r\n more\r\n", 0, "X-A", {"more"}},
        BlockCase{"\r\n", 0, "X-A", {}},
        BlockCase{"", 0, "X-A", {}}));

TEST(ZKNHTTPHeaderSet, BlockEndsBeforeTheEmptyLine) {
    std::string block = "Host: a\r\nAccept: b\r\n\r\nbody";
    ZKNHTTPHeaderSet set;
    ZKNBufferCursor cursor(block.data(), static_cast<int>(block.size()));
    ASSERT_EQ(ZKNHTTPParser::parseHeaderSet(cursor, &set), 0u);
    EXPECT_EQ(set.getCount(), 2);
    EXPECT_TRUE(ZKNHTTPParser::wasteTerminator(cursor));
    EXPECT_EQ(std::string(cursor.getText(), cursor.getRemaining()), "body");
    EXPECT_EQ(values(set, "host"), std::vector<std::string>{"a"});
}

TEST(ZKNHTTPHeaderSet, RequestLineAndHeadersAllocateOnlyTableEntries) {
    std::string request =
        "GET /index.html HTTP/1.1\r\nHost: a\r\nHost: b\r\nCookie: s=1\r\n\r\n";
    CountingAllocator a;
    ZKNHTTPHeaderSet set(&a);
    ZKNBufferCursor cursor(request.data(), static_cast<int>(request.size()));
    ZKNHTTPMethod method;
    ZKNStringRef name, uri, version;
    ASSERT_EQ(ZKNHTTPParser::parseRequestLine(cursor, &method, &name, &uri, &version), 0u);
    ASSERT_EQ(ZKNHTTPParser::parseHeaderSet(cursor, &set), 0u);
    // Only the second "Host" needs a node beyond its bucket head; no text is copied.
    EXPECT_EQ(a.allocations, 1);
    set.forEach([&](const ZKNHTTPHdrNameRef& n, const ZKNNCPStringRef& v) {
        EXPECT_GE(n.getData(), request.data());
        EXPECT_LT(v.getData(), request.data() + request.size());
    });
}

TEST(ZKNHTTPHeaderSet, Rebuild) {
    CountingAllocator a;
    ZKNHTTPHeaderSet set;
    set.add(ZKNHTTPHdrNameRef("Host"), ZKNNCPStringRef("example"));
    set.add(ZKNHTTPHdrNameRef("Via"), ZKNNCPStringRef("1.1 x"));
    char* rebuilt = nullptr;
    ASSERT_EQ(ZKNHTTPParser::rebuildHeaderSet(&set, &a, &rebuilt), 0u);
    ASSERT_NE(rebuilt, nullptr);
    std::string expected;
    set.forEach([&](const ZKNHTTPHdrNameRef& n, const ZKNNCPStringRef& v) {
        expected += text(n) + ": " + text(v) + "\r\n";
    });
    EXPECT_EQ(std::string(rebuilt, expected.size()), expected);
    set.forEach([&](const ZKNHTTPHdrNameRef& n, const ZKNNCPStringRef& v) {
        EXPECT_TRUE(n.getData() >= rebuilt && v.getData() < rebuilt + expected.size());
    });
    ZKNAllocator::deallocate(&a, rebuilt);

    ZKNHTTPHeaderSet empty;
    char* none = rebuilt;
    EXPECT_EQ(ZKNHTTPParser::rebuildHeaderSet(&empty, &a, &none), 0u);
    EXPECT_EQ(none, nullptr);

    ZKNHTTPHeaderSet broken;
    broken.add(ZKNHTTPHdrNameRef("X"), ZKNNCPStringRef("a\r\nb"));
    EXPECT_EQ(ZKNHTTPParser::rebuildHeaderSet(&broken, &a, &none), ZKN_HTTP_INTERNAL);
    EXPECT_EQ(broken.getCount(), 0);
    EXPECT_EQ(a.allocations, a.deallocations);
}

}  // namespace
