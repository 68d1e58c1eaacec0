/*
 * Checks traces against a log held in memory, so that severity name, prefix and text can be
 * compared as whole strings. The first two tests put a ZKNTrace on such a log and look at
 * filtering, the per-thread details and the indentation of routine lines. The last one works on
 * the process-wide registry, changes levels through the serviceability layer and balances its
 * references. The tests count on the level given at construction, so they fit the build in which a
 * trace keeps its own level.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zkn/zkn_trace.h"

namespace {

// A log that keeps its lines.
class MemoryLog : public ZKNLog {
public:
    void logImpl(ZKNLogSeverity severity, const char*, uint32_t, const char*,
                 const ZKNStringRefT<char>& text) override {
        lines.push_back(std::string(severityName(severity)) + "|" + std::string(text.getData(), text.getLen()));
    }
    std::vector<std::string> lines;
};

TEST(ZKNTrace, LevelsAndThreadPrefixes) {
    MemoryLog log;
    ZKNTrace trace(3, "kvsarnik.test", &log);
    trace.trace(3, "f", 1, "kept", -1);
    trace.trace(4, "f", 2, "dropped", -1);
    ZKNTrace::setThreadVH("www.example.com");
    ZKNTrace::setThreadIP("192.0.2.7");
    trace.ftrace(0, "f", 3, "n=%d", 5);
    // An empty string clears a detail just as null does. The line that follows still shows "[]",
    // because the brackets of the address are written even without one, while those of the other
    // detail are left out.
    ZKNTrace::setThreadIP("");
    ZKNTrace::setThreadVH(nullptr);
    trace.trace(1, "f", 4, "bare", -1);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"TRACE 3|[] kept", "TRACE 0|[www.example.com] [192.0.2.7] n=5",
                                                    "TRACE 1|[] bare"}));
    std::string other_ip = "x";
    // The new thread has set no details, so the getter finds none there, whatever this thread has
    // set.
    std::thread([&] { other_ip = ZKNTrace::getThreadIP() == nullptr ? "none" : "leaked"; }).join();
    EXPECT_EQ(other_ip, "none") << "details are per thread";
}

TEST(ZKNDebugRoutineTrace, NestedRoutinesIndent) {
    MemoryLog log;
    ZKNTrace trace(9, "kvsarnik.test", &log);
    {
        ZKNDebugRoutineTrace outer(&trace, 1, "outer");
        {
            ZKNDebugRoutineTrace inner(&trace, 1, "inner");
        }
        // Level 10 is above the trace's 9, so the constructor returns before it counts; inner has
        // already ended, and only outer is left in the depth of 1.
        ZKNDebugRoutineTrace quiet(&trace, 9 + 1, "too-deep");  // does not pass
        EXPECT_EQ(quiet.nestingLevel(), 1);
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{"TRACE 1|[] API ENTRY: outer", "TRACE 1|[] API ENTRY:     inner",
                                                    "TRACE 1|[] API EXIT:      inner", "TRACE 1|[] API EXIT:  outer"}));
    ZKNDebugTrace once(&trace, 2, "f.cpp", 9);
    EXPECT_EQ(once.trace("%s", "one shot"), 0);
    EXPECT_EQ(log.lines.back(), "TRACE 2|[] one shot");
}

TEST(ZKNTraceRegistry, ComponentsFollowServiceabilityLevels) {
    EXPECT_GE(ZKNTraceRegistry::initialize(), 1);
    // The second call creates nothing and only adds a reference, which is why two shutdowns are
    // needed at the end.
    EXPECT_GE(ZKNTraceRegistry::initialize(), 2);
    ZKNTraceRegistry* registry = ZKNTraceRegistry::instance();
    ASSERT_NE(registry, nullptr);
    ZKNTrace* http = registry->get("kvsarnik.http");
    ASSERT_NE(http, nullptr) << "one trace per sub-component";
    unsigned long st = 0;
    // The change arrives through the callback the registry installed and is applied to the trace
    // already held here, so no new lookup is needed.
    kv_svc_debug_set_levels("pic:HTTP Parser.6", &st);
    EXPECT_EQ(http->getLevel(), 6u);
    kv_svc_debug_set_levels("pic:HTTP Parser.0", &st);
    EXPECT_EQ(http->getLevel(), 0u);

    ZKNTrace* mine = registry->add("kvsarnik.mine", 3, nullptr);
    EXPECT_EQ(registry->add("kvsarnik.mine", 7, nullptr), mine);
    EXPECT_EQ(mine->getLevel(), 3u) << "an existing name keeps its level";
    registry->remove("kvsarnik.mine");
    EXPECT_EQ(registry->get("kvsarnik.mine"), nullptr);
    mine->setLevel(1);  // the holder's trace still works
    // After remove() the registry no longer frees this trace, so the holder must.
    delete mine;

    ZKNTraceRegistry::shutdown();
    EXPECT_NE(ZKNTraceRegistry::instance(), nullptr);
    ZKNTraceRegistry::shutdown();
    EXPECT_EQ(ZKNTraceRegistry::instance(), nullptr);
}

}  // namespace
