// The plug-in's readers of configuration and cache-version answers over
// chains written by hand, well-formed and not.
#include <string.h>

#include <gtest/gtest.h>

#include "core_views.h"
#include "golden.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_config_answer_unmarshaller.h"
#include "zkn/msg/zkn_urc_version_answer_unmarshaller.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

namespace {

using golden::Bytes;
using golden::Chain;
using golden::i32;
using golden::nv;
using golden::str;

// Feeds hand-built chains of elements to the two answer readers and checks both what they store
// and what they refuse. Each test gets its own fixture with 8192 bytes of local memory; over
// copies a chain to its start and points the one shared reader at it. Every call of over therefore
// replaces the chain before it, and a chain must fit into that memory. The helpers vhosts, version
// and branch build the parts that several chains have in common.
class Readers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mem.create(nullptr, 0, 8192), 0u); }
    ZKNSharedMemIterator& over(const Chain& c) {
        Bytes b = c.bytes();
        memcpy(mem.base(), b.data(), b.size());
        EXPECT_EQ(reader.initialize(&mem, 0, static_cast<int32_t>(b.size())), 0u);
        return reader;
    }
    ZKNLocalMem mem;
    ZKNSharedMemIterator reader;
};

// One entry of type 3 that announces n hosts. The hosts themselves follow as further elements,
// which the caller adds, so vhosts(1) alone is a chain that ends too early.
Chain vhosts(int32_t n) { return Chain(0).element(i32(1)).element(golden::cat({i32(3), i32(n)})); }

TEST_F(Readers, ConfigurationAnswers) {
    ZKNPostURITable post(nullptr, 5, true);
    ZKNConfigFlagsTable flags(nullptr, 5, true);
    ZKNPluginVirtualHostList hosts;
    // A host is there from the start, so that the empty list further down proves something.
    hosts.append(new ZKNPluginVirtualHost());
    ZKNConfigAnswerTargets targets;
    targets.postURIs = &post;
    targets.configFlags = &flags;
    targets.vhosts = &hosts;
    // An old entry that must disappear: two entries arrive, so a count of 3 would mean that it had
    // been kept.
    post.add(new (static_cast<ZKNAllocator*>(nullptr)) ZKNString("stale", -1), new int(1));
    ZKNConfigAnswerUnmarshaller in;
    ASSERT_EQ(in.unmarshal(over(Chain(0).element(i32(2))
                                    .element(golden::cat({i32(0), golden::ni("vh:/a", 5)}))
                                    .element(golden::cat({i32(0), golden::ni("vh:/b", 6)}))),
                           &targets),
              0u);
    EXPECT_EQ(post.getCount(), 2) << "the table is rebuilt";
    ASSERT_NE(post.find(ZKNString("vh:/b", -1)), nullptr);
    EXPECT_EQ(*post.find(ZKNString("vh:/b", -1)), 6);
    // A value the reader has to overwrite; the -1 below can then come only from reading the
    // disabled cache settings.
    targets.urcPollInterval = 99;
    ASSERT_EQ(in.unmarshal(over(Chain(0).element(i32(1)).element(golden::cat({i32(2), i32(0)}))), &targets), 0u);
    EXPECT_FALSE(targets.urcEnabled);
    EXPECT_EQ(targets.urcPollInterval, -1);
    ASSERT_EQ(in.unmarshal(over(vhosts(0)), &targets), 0u);
    EXPECT_TRUE(coreview::hosts(hosts).empty()) << "N = 0 empties the list";
    // One host with strings "v" and "/b", followed by a permission map that announces a single
    // entry.
    ASSERT_EQ(in.unmarshal(over(vhosts(1).element(str("v")).element(str("/b")).element(i32(0)).element(i32(1))
                                    .element(nv("<default>", "T"))),
                           &targets),
              0u);
    auto list = coreview::hosts(hosts);
    ASSERT_EQ(list.size(), 1u);
    const ZKNPermMap* map = list[0]->getPermMap();
    ASSERT_NE(map, nullptr);
    // GET has no entry of its own, so the lookup has to fall back to the default.
    EXPECT_EQ(map->getPerms(ZKNStringRef("GET")), map->getDefaultPerms()) << "only the default entry";
}

TEST_F(Readers, ConfigurationAnswersThatAreRefused) {
    const struct {
        const char* what;
        Chain chain;
        unsigned long status;
    } cases[] = {
        {"no header", Chain(0), DVZIC0517E},
        {"unknown entry type", Chain(0).element(i32(1)).element(golden::cat({i32(7), i32(0)})), DVZIC0026E},
        {"negative host count", vhosts(-1), DVZIC0517E},
        {"host announced but missing", vhosts(1), DVZIC0012E},
        {"permission map without entries",
         vhosts(1).element(str("v")).element(str("/b")).element(i32(0)).element(i32(0)), DVZIC0517E},
        {"first map entry not the default",
         vhosts(1).element(str("v")).element(str("/b")).element(i32(0)).element(i32(1)).element(nv("GET", "r")),
         DVZIC0517E},
        {"cache settings without interval", Chain(0).element(i32(1)).element(golden::cat({i32(2), i32(1)})),
         DVZIC0012E},
        {"entry value too short", Chain(0).element(i32(1)).element(golden::cat({i32(0), str("x")})), DVZIC0517E},
    };
    // Targets are made anew for each case, so nothing left by one chain can affect the next. Two
    // statuses recur: DVZIC0012E where a chain ends before an element that was announced, and
    // DVZIC0517E where the content is malformed or the chain is empty.
    for (const auto& c : cases) {
        ZKNPluginVirtualHostList hosts;
        ZKNPostURITable table(nullptr, 5, true);
        ZKNConfigAnswerTargets targets;
        targets.vhosts = &hosts;
        targets.postURIs = &table;
        ZKNConfigAnswerUnmarshaller in;
        EXPECT_EQ(in.unmarshal(over(c.chain), &targets), c.status) << c.what;
    }
}

// The length 20 and then 20 equal bytes, so looking at one byte is enough to tell which version is
// installed.
Bytes version(unsigned char v) { return golden::cat({i32(20), Bytes(20, v)}); }

// Takes the chain by value and returns it extended, so calls can be nested to append several
// branches. Permissions alternate: three entries give /o0 "*", /o1 "r" and /o2 "*".
Chain branch(Chain c, const char* name, int entries) {
    c.element(str(name)).element(i32(entries));
    for (int i = 0; i < entries; ++i) c.element(nv("/o" + std::to_string(i), i % 2 == 0 ? "*" : "r"));
    return c;
}

TEST_F(Readers, CacheVersionAnswers) {
    ZKNUnprotResourceCache cache;
    ZKNURCAnswerContext ctx{&cache, nullptr};
    ZKNURCVersionAnswerUnmarshaller in;
    ASSERT_EQ(in.unmarshal(over(Chain(0).element(version(7))), &ctx), 0u);
    // The cache was empty, so the version byte stays 0 even though the answer carried 7.
    EXPECT_EQ(coreview::versionByte(cache), 0) << "a version alone changes nothing";
    EXPECT_EQ(coreview::branchSize(cache, "/a"), -1);
    ASSERT_EQ(in.unmarshal(over(branch(branch(Chain(0).element(version(7)), "/a", 0), "/b", 3)), &ctx), 0u);
    EXPECT_EQ(coreview::versionByte(cache), 7);
    // Size 0 means that the branch exists without entries, while -1 above means that there is no
    // such branch.
    EXPECT_EQ(coreview::branchSize(cache, "/a"), 0);
    EXPECT_EQ(coreview::branchSize(cache, "/b"), 3);

    // Each chain fails at a different point: inside the third branch, which announces two entries
    // and has one, at a negative count, and at the version itself. The first two carry version 9,
    // which must not replace the 7 installed above.
    const struct {
        const char* what;
        Chain chain;
    } bad[] = {
        {"third of five branches broken",
         branch(branch(Chain(0).element(version(9)), "/1", 1), "/2", 1).element(str("/3")).element(i32(2))
             .element(nv("/x", "*"))},
        {"negative entry count", Chain(0).element(version(9)).element(str("/n")).element(i32(-1))},
        {"version of 10 bytes", Chain(0).element(golden::buf("0123456789"))},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(in.unmarshal(over(c.chain), &ctx), DVZIC0517E) << c.what;
        EXPECT_EQ(coreview::versionByte(cache), 7) << c.what << ": nothing installed";
        EXPECT_EQ(coreview::branchSize(cache, "/b"), 3) << c.what;
        // In the first chain /1 is complete before the error comes. Its absence shows that
        // branches are not installed one by one as they are read.
        EXPECT_EQ(coreview::branchSize(cache, "/1"), -1) << c.what;
    }
}

}  // namespace
