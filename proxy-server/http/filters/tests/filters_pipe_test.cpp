// The pipe walks and the common filter layer with stages of the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/filters/ClientOutputInfo.h"
#include "http/filters/ClientOutputStream.h"
#include "http/filters/client_pipe.h"
#include "http/filters/common_filter.h"
#include "http/http_response.h"
#include "pipe_test_support.h"
#include "wyt_msgs.h"

namespace {

using pipe_test::Collector;

// A common filter whose hooks return what the test says and upper-case
// the bytes they filter.
struct Upper {
    // The hooks return a mode: 0 turns filtering on, 1 turns pass-through on, and 2 leaves the
    // mode as it was. The default of 2 therefore never changes how a stage was set up.
    int headerResult = 2;
    int bodyResult = 2;
    int headerCalls = 0;
    int bodyCalls = 0;
    // Not owned. Several stages may share one vector, which then shows the order of their
    // clean-ups; with null the clean-up leaves no record.
    std::vector<std::string>* cleanupOrder = nullptr;
    std::string name;
};

// Counts the call and returns the scripted mode. The response is not read, so the tests can pass a
// bare one.
int upper_headers(void* state, HTTPResponse*, unsigned long* status) {
    *status = 0;
    auto* u = static_cast<Upper*>(state);
    ++u->headerCalls;
    return u->headerResult;
}

int upper_body(void* state, client_pipe_s_t* next, const char* data, uint64_t length, uint64_t* consumed,
               unsigned long* status) {
    auto* u = static_cast<Upper*>(state);
    ++u->bodyCalls;
    // The input is const, so the upper-casing works on a copy that lives until the push below
    // returns.
    std::string out(data, length);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a signed char can hold.
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The next stage writes its result through the caller's status, so a failure further down
    // comes back from this hook unchanged.
    client_pipe_push_body(next, out.data(), out.size(), status);
    *consumed = length;
    return u->bodyResult;
}

// This hook receives the common layer's state, not the filter's own, and has to reach Upper
// through filter_state. The abort flag is ignored.
void upper_cleanup(common_filter_state_s_t* common, unsigned char) {
    auto* u = static_cast<Upper*>(common->filter_state);
    if (u->cleanupOrder != nullptr) u->cleanupOrder->push_back(u->name);
}

TEST(ResponsePipe, BodyWalkTable) {
    struct Case {
        const char* label;
        int stagesWithoutBody;  // in front of the collector
        // 0 sets no limit: the first row expects "abc" in a single push of 3.
        uint64_t takeAtMost;
        std::vector<std::string> pushes;  // "" is a flush marker
        std::string expectBytes;
        // Sizes the collector took, call by call. With at most 2 bytes a call, "abcde" arrives as
        // 2, 2 and 1; a flush marker counts as a push of 0.
        std::vector<size_t> expectPushes;
    };
    const Case cases[] = {
        {"skips stages without a body callback", 2, 0, {"abc"}, "abc", {3}},
        {"a flush marker reaches the body stage once", 2, 0, {""}, "", {0}},
        {"partial consumption is called again with the rest", 0, 2, {"abcde"}, "abcde", {2, 2, 1}},
        {"partial consumption after skipped stages", 1, 3, {"abcdefg", ""}, "abcdefg", {3, 3, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Collector collector;
        collector.takeAtMost = c.takeAtMost;
        client_pipe_s_t stages[4];
        // The pipe is built from its tail: the collector comes first because each later stage
        // needs its successor's address.
        pipe_test::init_collector(&stages[0], &collector);
        client_pipe_s_t* head = &stages[0];
        for (int i = 1; i <= c.stagesWithoutBody; ++i) {
            // With all callbacks null the walk has to step over this stage to the one behind it.
            // The array has room for three such stages; the table uses at most two.
            client_pipe_init(&stages[i], head, nullptr, nullptr, nullptr, nullptr);
            head = &stages[i];
        }
        for (const std::string& push : c.pushes) {
            // Starts non-zero, so the check below also proves that a successful push writes 0.
            unsigned long status = 1;
            client_pipe_push_body(head, push.data(), push.size(), &status);
            EXPECT_EQ(status, 0u);
        }
        EXPECT_EQ(collector.bytes, c.expectBytes);
        EXPECT_EQ(collector.pushes, c.expectPushes);
    }
}

// The stage reports success but consumes none of its 3 bytes, so calling it again with the rest
// would never end. The walk must turn this into an error of its own.
TEST(ResponsePipe, StageThatTakesNothingEndsThePushInsteadOfSpinning) {
    client_pipe_s_t stage;
    client_pipe_init(&stage, nullptr, nullptr, nullptr,
                     [](void*, client_pipe_s_t*, const char*, uint64_t, uint64_t* consumed, unsigned long* status) {
                         *consumed = 0;
                         *status = 0;
                     },
                     nullptr);
    // Both this start value and the stage's own status are 0, so the code expected below can only
    // come from the walk.
    unsigned long status = 0;
    client_pipe_push_body(&stage, "abc", 3, &status);
    EXPECT_EQ(status, QNFYT1056E);
}

TEST(ResponsePipe, HeaderWalkStopsAtTheFirstFailure) {
    Collector collector;
    client_pipe_s_t client, failing;
    pipe_test::init_collector(&client, &collector);
    // Placed in front of the client stage, so the walk meets the failure before it could reach the
    // collector.
    client_pipe_init(&failing, &client, nullptr,
                     [](void*, HTTPResponse*, unsigned long* status) { *status = 0x38cf0999; }, nullptr, nullptr);
    HTTPResponse response(0);
    unsigned long status = 0;
    client_pipe_push_headers(&failing, &response, &status);
    EXPECT_EQ(status, 0x38cf0999u);
    // No header call reached the collector, so the walk stopped and did not merely remember the
    // error.
    EXPECT_EQ(collector.heads, 0);
}

// Clean-up visits every stage once, head first, whatever they report; a
// set-up that failed before a stage leaves it out of the walk.
TEST(ResponsePipe, CleanupVisitsEveryStageOnceFromTheHead) {
    std::vector<std::string> order;
    Collector collector;
    client_pipe_s_t client, a, b, failing;
    pipe_test::init_collector(&client, &collector);
    Upper ua, ub;
    ua.name = "a";
    ub.name = "b";
    ua.cleanupOrder = ub.cleanupOrder = &order;
    // The finished chain runs failing, b, a, client, which is why the expected order is b before a
    // although a is set up first.
    common_filter_init(&a, &client, upper_headers, upper_body, upper_cleanup, &ua);
    common_filter_init(&b, &a, upper_headers, upper_body, upper_cleanup, &ub);
    // The head stage fails its clean-up. The later stages must still be visited, and this status
    // must survive their calls.
    client_pipe_init(&failing, &b, nullptr, nullptr, nullptr,
                     [](void*, unsigned char, unsigned long* status) { *status = 0x38cf0998; });
    unsigned long status = 0;
    client_pipe_cleanup(&failing, 1, &status);
    EXPECT_EQ(status, 0x38cf0998u);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(collector.cleanups, 1);
    // The collector sits at the tail, so the 1 passed to the clean-up has travelled through the
    // whole chain.
    EXPECT_EQ(collector.lastAbort, 1);
}

TEST(ResponsePipe, CommonFilterModesTable) {
    struct Case {
        const char* label;
        bool startPassthrough;
        int headerResult;
        int bodyResult;
        // Upper-case letters went through the body hook, lower-case ones bypassed it. In the last
        // row "ab" is filtered to "AB", the hook returns 1, and "cd" passes untouched after a
        // single call.
        std::string expect;  // after pushing "ab" then "cd"
        int bodyCalls;
        bool passthroughAfter;
    };
    const Case cases[] = {
        {"filtering stays with 0", false, 0, 0, "ABCD", 2, false},
        {"pass-through still runs the header hook; 0 turns filtering on", true, 0, 2, "ABCD", 2, false},
        {"header hook returning 2 keeps pass-through", true, 2, 2, "abcd", 0, true},
        {"header hook returning 1 sets pass-through", false, 1, 0, "abcd", 0, true},
        {"body hook returning 1 passes the rest through", false, 2, 1, "ABcd", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Collector collector;
        client_pipe_s_t client, stage;
        pipe_test::init_collector(&client, &collector);
        Upper u;
        u.headerResult = c.headerResult;
        u.bodyResult = c.bodyResult;
        common_filter_init(&stage, &client, upper_headers, upper_body, nullptr, &u);
        // Set before the headers are pushed, because the header hook's result may still change the
        // mode.
        if (c.startPassthrough) common_filter_set_passthrough(&stage);
        HTTPResponse response(0);
        unsigned long status = 0;
        client_pipe_push_headers(&stage, &response, &status);
        // Holds for every row: pass-through skips the body hook but not the header hook.
        EXPECT_EQ(u.headerCalls, 1);
        client_pipe_push_body(&stage, "ab", 2, &status);
        client_pipe_push_body(&stage, "cd", 2, &status);
        EXPECT_EQ(collector.bytes, c.expect);
        EXPECT_EQ(u.bodyCalls, c.bodyCalls);
        // The mode is read before the clean-up, which is the last use of the stage in each row.
        EXPECT_EQ(common_filter_passthrough_mode(&stage), c.passthroughAfter);
        client_pipe_cleanup(&stage, 0, &status);
    }
}

TEST(ResponsePipe, OutputStreamSetsOptionalStagesAndFlushesEachChunkOnStreamingPolicy) {
    Collector collector;
    client_pipe_s_t client, html;
    pipe_test::init_collector(&client, &collector);
    Upper u;
    common_filter_init(&html, &client, upper_headers, upper_body, nullptr, &u);
    ClientOutputInfo info;
    info.setAclCheckFlags(0x10);
    {
        // The same stage is passed as the head of the pipe and as the HTML stage. The block ends
        // the stream's life before the bytes are checked, so anything its destructor might send
        // would show up too.
        ClientOutputStream out(&html, &html, nullptr, info);
        EXPECT_TRUE(out.flushEachChunk());
        // Rewinding is possible until the first byte is written; the same call after the write
        // returns false.
        EXPECT_TRUE(out.rewindOutput());
        // The qualified name calls the base class's pointer-and-length form without virtual
        // dispatch on this call.
        EXPECT_EQ(out.OutByteStream::doWrite("abc", 3), 0u);
        EXPECT_FALSE(out.rewindOutput());
    }
    // HTML filtering is off: the HTML stage passes the bytes unchanged.
    EXPECT_EQ(collector.bytes, "abc");
    ClientOutputInfo plain;
    ClientOutputStream other(&html, nullptr, nullptr, plain);
    EXPECT_FALSE(other.flushEachChunk());
    unsigned long status = 0;
    client_pipe_cleanup(&html, 0, &status);
}

TEST(ResponsePipe, CacheURLAndFlagsAreKeptOnlyWhileTheCacheFilterIsOn) {
    ClientOutputInfo info;
    info.setCacheURL("/HTTP/a");
    info.setCacheFlags(0x10000);
    // Values set while the filter is off are dropped: the getters answer null and 0.
    EXPECT_EQ(info.cacheURL(), nullptr);
    EXPECT_EQ(info.cacheFlags(), 0u);
    info.setCacheFilterEnabled(true);
    // A different path from the first one, so the value read back must stem from this call.
    info.setCacheURL("/HTTP/b");
    info.setCacheFlags(0x10000);
    ASSERT_NE(info.cacheURL(), nullptr);
    EXPECT_STREQ(info.cacheURL(), "/HTTP/b");
    EXPECT_EQ(info.cacheFlags(), 0x10000u);
}

}  // namespace
