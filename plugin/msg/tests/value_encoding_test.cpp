// Value encodings and element chains against the tables, and what the
// readers do with chains and values a peer wrote wrongly.
#include <string.h>

#include <gtest/gtest.h>

#include "golden.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_proxyif_message.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

namespace {

using golden::Bytes;

Bytes encode(const ZKNProxyIFMsgData& v) {
    int n = v.marshal(nullptr, 0);
    alignas(4) unsigned char out[256] = {};
    EXPECT_EQ(v.marshal(out, n), n);
    return Bytes(out, out + n);
}

TEST(ValueEncoding, WritesTheTableForms) {
    ZKNProxyIFMsgString empty, abc, abcd, null;
    empty.set("");
    abc.set("abc");
    abcd.set("abcd");
    null.set(nullptr);
    ZKNProxyIFMsgBuffer five;
    five.set(reinterpret_cast<const unsigned char*>("12345"), 5);
    ZKNProxyIFMsgStringList list;
    list.add(ZKNStringRef("a"));
    list.add(ZKNStringRef("bc"));
    ZKNProxyIFMsgNameValue pair;
    pair.set(ZKNStringRef("n"), ZKNStringRef("v"));
    ZKNProxyIFMsgNameInt named;
    named.set(ZKNStringRef("n"), 5);
    const struct {
        const char* what;
        const ZKNProxyIFMsgData* value;
        Bytes expected;
    } cases[] = {
        {"int", new ZKNProxyIFMsgInt(-2), Bytes{0xfe, 0xff, 0xff, 0xff}},
        {"empty string: count 1, NUL, three padding bytes", &empty, Bytes{1, 0, 0, 0, 0, 0, 0, 0}},
        {"null string is the empty string", &null, Bytes{1, 0, 0, 0, 0, 0, 0, 0}},
        {"abc in 8", &abc, Bytes{4, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"abcd in 12", &abcd, Bytes{5, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0}},
        {"buffer of 5 in 12", &five, Bytes{5, 0, 0, 0, '1', '2', '3', '4', '5', 0, 0, 0}},
        {"string list", &list, Bytes{2, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0, 0, 3, 0, 0, 0, 'b', 'c', 0, 0}},
        {"name and value", &pair, Bytes{2, 0, 0, 0, 'n', 0, 0, 0, 2, 0, 0, 0, 'v', 0, 0, 0}},
        {"name and int", &named, Bytes{2, 0, 0, 0, 'n', 0, 0, 0, 5, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(*c.value), c.expected) << c.what;
    delete cases[0].value;
}

TEST(ValueEncoding, ReadsEveryStringForm) {
    const struct {
        const char* what;
        Bytes bytes;
        int consumed;
        std::string text;
        bool terminated;
        bool null;
    } cases[] = {
        {"normal form", Bytes{4, 0, 0, 0, 'a', 'b', 'c', 0}, 8, "abc", true, false},
        {"count without NUL", Bytes{3, 0, 0, 0, 'a', 'b', 'c', 0}, 8, "abc", false, false},
        {"null string", Bytes{0xff, 0xff, 0xff, 0xff, 9, 9, 9, 9}, 4, "", true, true},
        {"count past the bytes", Bytes{9, 0, 0, 0, 'a', 'b', 'c', 0}, -1, "", true, false},
        {"negative count", Bytes{0xfe, 0xff, 0xff, 0xff}, -1, "", true, false},
        {"no count", Bytes{4, 0}, -1, "", true, false},
    };
    for (const auto& c : cases) {
        ZKNProxyIFMsgString s;
        int used = s.unmarshal(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(used, c.consumed) << c.what;
        if (used < 0) continue;
        EXPECT_EQ(std::string(s.get().getData(), static_cast<size_t>(s.get().getLen())), c.text) << c.what;
        EXPECT_EQ(s.isNull(), c.null) << c.what;
        if (!c.null) {
            EXPECT_EQ(s.get().isTerminated(), c.terminated) << c.what;
        }
    }
}

TEST(ValueEncoding, RefusesCountsThatRunPastTheElement) {
    const struct {
        const char* what;
        ZKNProxyIFMsgData* value;
        Bytes bytes;
    } cases[] = {
        {"buffer longer than element", new ZKNProxyIFMsgBuffer, Bytes{8, 0, 0, 0, 1, 2, 3, 4}},
        {"list count beyond its strings", new ZKNProxyIFMsgStringList, Bytes{2, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0, 0}},
        {"huge list count", new ZKNProxyIFMsgStringList, Bytes{0xff, 0xff, 0xff, 0x7f, 2, 0, 0, 0}},
        {"name value whose name fills the element", new ZKNProxyIFMsgNameValue, Bytes{2, 0, 0, 0, 'n', 0, 0, 0}},
        {"name int without its int", new ZKNProxyIFMsgNameInt, Bytes{2, 0, 0, 0, 'n', 0, 0, 0, 1, 0}},
        {"int of two bytes", new ZKNProxyIFMsgInt, Bytes{1, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value->unmarshal(c.bytes.data(), static_cast<int>(c.bytes.size())), -1) << c.what;
        delete c.value;
    }
}

TEST(ValueEncoding, StringListCursorStopsAtTheEnd) {
    ZKNProxyIFMsgStringList list;
    for (const char* s : {"a", "b", "c"}) list.add(ZKNStringRef(s));
    EXPECT_EQ(list.restart(7), 0);
    EXPECT_EQ(list.get(), nullptr);
    EXPECT_EQ(list.restart(1), 3);
    ASSERT_NE(list.get(), nullptr);
}

TEST(ValueEncoding, TraceFormsEncodeTheirBytes) {
    ZKNProxyIFMsgNameValue pair;
    pair.set(ZKNStringRef("a b"), ZKNStringRef("c"));
    ZKNString out;
    ASSERT_EQ(pair.createString(out), 0u);
    EXPECT_STREQ(out.getNullTermData(), "Name: a%20b - Value: c");
    ZKNProxyIFMsgStringList list;
    list.add(ZKNStringRef("x"));
    list.add(ZKNStringRef("y"));
    ASSERT_EQ(list.createString(out), 0u);
    EXPECT_STREQ(out.getNullTermData(), "[x] [y] ");
}

class Region : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem.create(nullptr, 0, 256), 0u);
        memset(mem.base(), 0, 256);
    }
    void put(int32_t offset, const Bytes& b) { memcpy(mem.base() + offset, b.data(), b.size()); }
    ZKNLocalMem mem;
};

TEST_F(Region, WriterFillsExactlyUpToTheRegionEnd) {
    ZKNSharedMemAllocator w;
    w.initialize(&mem, 16, 32);
    unsigned char* data = nullptr;
    ASSERT_EQ(w.allocate(5, &data), 0u);  // 8 + 8
    ASSERT_EQ(w.allocate(12, &data), DVZIC0012E) << "4 bytes short";
    EXPECT_EQ(w.filled(), 16);
    ASSERT_EQ(w.allocate(8, &data), 0u) << "exactly the free bytes";
    EXPECT_EQ(w.filled(), 32);
    Bytes expected = golden::Chain(16).element(Bytes(5, 0)).element(Bytes(8, 0)).bytes();
    EXPECT_EQ(Bytes(mem.base() + 16, mem.base() + 48), expected);
}

TEST_F(Region, ReaderWalksAndRefusesBrokenChains) {
    Bytes two = golden::Chain(0).element(golden::raw("abcde")).element(golden::i32(7)).bytes();
    const struct {
        const char* what;
        Bytes chain;
        int32_t regionLength;
        int elements;
        unsigned long status;
    } cases[] = {
        {"one element", golden::Chain(0).element(golden::i32(1)).bytes(), 12, 1, 0},
        {"last element of 5 raw bytes", golden::Chain(0).element(golden::raw("12345")).bytes(), 16, 1, 0},
        {"last element without its padding", golden::Chain(0).element(golden::raw("12345")).bytes(), 13, 1, 0},
        {"two elements", two, 28, 2, 0},
        {"region longer than the chain", golden::Chain(0).element(golden::i32(1)).bytes(), 20, 0, DVZIC0519E},
        {"element past the region", golden::Chain(0).element(golden::i32(1)).bytes(), 10, 0, DVZIC0519E},
        {"next pointing backwards",
         [&] {
             Bytes b = two;
             int32_t back = 0;
             memcpy(b.data() + 4, &back, 4);
             return b;
         }(),
         28, 0, DVZIC0519E},
        {"negative length", Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 8, 0, DVZIC0519E},
    };
    for (const auto& c : cases) {
        memset(mem.base(), 0, 256);
        put(0, c.chain);
        ZKNSharedMemIterator r;
        ASSERT_EQ(r.initialize(&mem, 0, c.regionLength), 0u) << c.what;
        int n = 0;
        unsigned long st = 0;
        while (r.hasMoreElements()) {
            int32_t length;
            unsigned char* data;
            if ((st = r.getNextElement(&length, &data)) != 0) break;
            ++n;
        }
        EXPECT_EQ(st, c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(n, c.elements) << c.what;
        }
    }
}

TEST_F(Region, RegionOutsideTheSegmentIsRefused) {
    ZKNSharedMemIterator r;
    EXPECT_EQ(r.initialize(&mem, 250, 16), DVZIC0515E);
    EXPECT_EQ(r.initialize(&mem, -4, 8), DVZIC0515E);
}

TEST_F(Region, CopyRawKeepsAWalkableQuestion) {
    Bytes chain = golden::Chain(32).element(golden::str("kept")).bytes();
    put(32, chain);
    ZKNSharedMemIterator r;
    ASSERT_EQ(r.initialize(&mem, 32, static_cast<int32_t>(chain.size())), 0u);
    ZKNLocalMem copy;
    int32_t length, start;
    ASSERT_EQ(r.copyRaw(nullptr, &length, &start), 0u);
    ASSERT_EQ(copy.create(nullptr, 0, length), 0u);
    ASSERT_EQ(r.copyRaw(&copy, &length, &start), 0u);
    ZKNSharedMemIterator again;
    ASSERT_EQ(again.initialize(&copy, start, length - start), 0u);
    ZKNProxyIFMsgString s;
    ASSERT_EQ(ZKNProxyIFMessage::readValue(again, &s), 0u);
    EXPECT_STREQ(s.get().getNullTermData(), "kept");
}

}  // namespace
