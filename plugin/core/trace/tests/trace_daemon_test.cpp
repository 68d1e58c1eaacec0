// The daemon's trace: components of the base trace service, lines written
// through kv_trace at the trace level, and the thread wrapper's lines.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "kv/kv_trace.h"
#include "webcore/dvwtrace.h"
#include "zkn/zkn_thread_time.h"
#include "zkn/zkn_trace.h"

namespace {

struct Line {
    std::string component;
    std::string file;
    int line;
    int level;
    std::string text;
};

// Everything the base trace service writes, while the object lives.
class TraceCapture {
public:
    // The constructor gives the service a static function plus this object's address, and the
    // destructor withdraws both, so that no line is written into an object that has gone.
    TraceCapture() { kv_trace_set_writer(&TraceCapture::write, this); }
    ~TraceCapture() { kv_trace_set_writer(nullptr, nullptr); }
    // Copies one component's lines in the order they were written. The filter keeps lines of other
    // components from upsetting the counts the tests compare.
    std::vector<Line> lines(const std::string& component) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Line> out;
        for (const Line& l : lines_)
            if (l.component == component) out.push_back(l);
        return out;
    }

private:
    // The texts are copied into strings under the lock, as lines may come from several threads and
    // the pointers belong to the caller. A null file is stored as an empty string, since
    // std::string cannot be built from null.
    static void write(const char* component, const char* file, int line, int level, const char* text, void* self) {
        auto* capture = static_cast<TraceCapture*>(self);
        std::lock_guard<std::mutex> guard(capture->mutex_);
        capture->lines_.push_back({component, file != nullptr ? file : "", line, level, text});
    }
    std::mutex mutex_;
    std::vector<Line> lines_;
};

// Keeps what reaches the trace object's own log.
class KeptLog : public ZKNLog {
public:
    void logImpl(ZKNLogSeverity severity, const char*, uint32_t, const char*, const ZKNStringRefT<char>& text) override {
        severities.push_back(severity);
        // The text is taken by its length and is not assumed to end with a null.
        texts.emplace_back(text.getData(), static_cast<size_t>(text.getLen()));
    }
    std::vector<int> severities;
    std::vector<std::string> texts;
};

TEST(DaemonTrace, ObjectStaysSilentUntilTheServiceAcceptsItsComponent) {
    // An earlier test may have left the service running. With it down, the constructor below finds
    // it not active and its registration stays pending.
    kv_trace_shutdown();
    KeptLog log;
    ZKNTrace trace(9, "kvsarnik.test.pending", &log);
    EXPECT_EQ(trace.handle(), nullptr);
    trace.trace(1, __FILE__, __LINE__, "before", -1);
    EXPECT_TRUE(log.texts.empty());

    // The object is not rebuilt after the service starts: handle() tries a pending registration
    // again at each use.
    kv_trace_init("kvsarnik");
    // The level given at construction is not used: the service's is 0.
    trace.trace(1, __FILE__, __LINE__, "registered, level 0", -1);
    EXPECT_TRUE(log.texts.empty());
    ASSERT_NE(trace.handle(), nullptr);
    EXPECT_EQ(trace.getLevel(), 0u);

    trace.setLevel(9);
    EXPECT_EQ(trace.handle()->level, 9);
    trace.trace(9, __FILE__, __LINE__, "now", -1);
    ASSERT_EQ(log.texts.size(), 1u);
    // A line of trace level n reaches the log as severity n + 3, since INFO, WARNING and ERROR
    // come before TRACE 0; level 9 therefore arrives as 12.
    EXPECT_EQ(log.severities[0], 9 + 3);
    // The text is searched rather than compared, because trace() puts the thread's prefix before
    // it.
    EXPECT_NE(log.texts[0].find("now"), std::string::npos);

    // The service's own level change is seen at the next call.
    kv_trace_set_level(trace.handle(), 2);
    // The service now holds level 2, so a line of level 3 is dropped and the log still has its
    // single line.
    trace.trace(3, __FILE__, __LINE__, "too detailed", -1);
    EXPECT_EQ(log.texts.size(), 1u);
}

TEST(DaemonTrace, PendingRegistrationRacesToOneHandle) {
    kv_trace_shutdown();
    ZKNTrace trace(0, "kvsarnik.test.race", nullptr);
    // The threads spin on this flag until all six exist, so that their calls overlap with the
    // start of the service below.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            // The level itself does not matter here: getLevel() calls handle(), which is where a
            // pending registration is tried again.
            for (int n = 0; n < 200; ++n) trace.getLevel();
        });
    go = true;
    kv_trace_init("kvsarnik");
    for (auto& t : threads) t.join();
    kv_trace_component_public* handle = trace.handle();
    ASSERT_NE(handle, nullptr);
    kv_trace_component_public* again = nullptr;
    // When several threads register the same name, the later ones are told that it exists and look
    // its handle up. Whichever thread stored last, the object must hold the handle the service
    // knows by that name.
    ASSERT_EQ(kv_trace_get_handle("kvsarnik.test.race", &again), 0u);
    EXPECT_EQ(handle, again);
}

TEST(DaemonTrace, RegistryComponentWritesThroughKvTraceAtSeverityMinusThree) {
    TraceCapture capture;
    ASSERT_GE(ZKNTraceRegistry::initialize(), 1);
    // No log is given, so add() attaches one that writes to the base trace service and makes the
    // trace its owner.
    ZKNTrace* trace = ZKNTraceRegistry::instance()->add("kvsarnik.test.added", 0, nullptr);
    ASSERT_NE(trace, nullptr);
    ASSERT_NE(trace->getLog(), nullptr);
    trace->setLevel(4);
    ZKNTrace::setThreadVH("vh.example");
    ZKNTrace::setThreadIP("192.0.2.7");
    trace->trace(4, "origin.cpp", 42, "written", -1);
    // Level 5 lies above the 4 set before, so this call adds nothing to the five lines expected
    // below.
    trace->trace(5, "origin.cpp", 43, "not written", -1);
    {
        // The two objects are destroyed in reverse order, which gives four lines: entry of outer,
        // entry of inner, exit of inner, exit of outer.
        ZKNDebugRoutineTrace outer(trace, 2, "f.cpp", 1, "outer");
        ZKNDebugRoutineTrace inner(trace, 2, "f.cpp", 2, "inner");
    }
    // The details belong to the thread and would outlive this test, so they are cleared before a
    // later test on the same thread can inherit the prefix.
    ZKNTrace::setThreadVH(nullptr);
    ZKNTrace::setThreadIP(nullptr);

    const auto lines = capture.lines("kvsarnik.test.added");
    ASSERT_EQ(lines.size(), 5u);
    // The level makes a round trip: trace() turns 4 into severity 7 and the log takes the offset
    // off again before it calls the service.
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[0].file, "origin.cpp");
    EXPECT_EQ(lines[0].line, 42);
    EXPECT_EQ(lines[0].text, "[vh.example] [192.0.2.7] written");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_NE(lines[1].text.find("API ENTRY: outer"), std::string::npos) << lines[1].text;
    // The inner routine is at depth 2 and so gets four blanks, after the one that already follows
    // the colon.
    EXPECT_NE(lines[2].text.find("API ENTRY:     inner"), std::string::npos) << lines[2].text;
    EXPECT_NE(lines[3].text.find("API EXIT:      inner"), std::string::npos) << lines[3].text;
    EXPECT_NE(lines[4].text.find("API EXIT:  outer"), std::string::npos) << lines[4].text;
    // Gives up this test's reference. If it was the last, the registry is deleted and the service
    // stopped, so the trace must not be used from here on.
    ZKNTraceRegistry::shutdown();
}

TEST(DaemonTrace, ThreadAddressReachesTheReverseProxyTraceToo) {
    ZKNTrace::setThreadIP("198.51.100.4");
    EXPECT_STREQ(dvwtrace_get_thread_ipstr(), "198.51.100.4");
    EXPECT_STREQ(ZKNTrace::getThreadIP(), "198.51.100.4");
    ZKNTrace::setThreadIP(nullptr);
    // Null clears the detail, and the getter reports an empty detail as null.
    EXPECT_EQ(ZKNTrace::getThreadIP(), nullptr);
}

struct Seen {
    std::string vh;
};

// Stores what the new thread sees as its own detail, and returns its argument so that the join can
// show that the wrapper passes the result on.
void* note_vh(void* argument) {
    const char* vh = ZKNTrace::getThreadVH();
    static_cast<Seen*>(argument)->vh = vh != nullptr ? vh : "";
    return argument;
}

// The service may have been shut down by an earlier registry in the process.
class DaemonThreadWrapper : public ::testing::Test {
protected:
    void SetUp() override { kv_trace_init("kvsarnik"); }
};

void* wait_for_cancel(void*) {
    for (;;) {
        // Cancellation is deferred by default and needs a point at which to act. The endless loop
        // keeps the thread from returning first, which would make the join yield null instead of
        // PTHREAD_CANCELED.
        pthread_testcancel();
        usleep(1000);
    }
    return nullptr;
}

TEST_F(DaemonThreadWrapper, WritesStartAndEndLinesAtTheCreatorsPosition) {
    TraceCapture capture;
    ASSERT_EQ(kv_trace_set_level_by_name("kvsarnik.thread", 8), 0u);
    // Set on the creating thread before the new one starts; the details are per thread, so the
    // value can only be seen there if the wrapper carries it over.
    ZKNTrace::setThreadVH("creator.vh");
    Seen seen;
    pthread_t thread;
    ASSERT_EQ(zknthread_create_("creator.cpp", 77, &thread, nullptr, note_vh, &seen), 0);
    void* result = nullptr;
    // The join comes before any check, because the new thread writes to seen and its end line
    // comes last.
    ASSERT_EQ(pthread_join(thread, &result), 0);
    ZKNTrace::setThreadVH(nullptr);
    EXPECT_EQ(result, &seen);
    EXPECT_EQ(seen.vh, "creator.vh");

    const auto lines = capture.lines("kvsarnik.thread");
    ASSERT_EQ(lines.size(), 2u);
    char id[64];
    snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(thread));
    EXPECT_EQ(lines[0].text, std::string("Thread start: ") + id);
    EXPECT_EQ(lines[1].text, std::string("Thread end: ") + id);
    for (const Line& l : lines) {
        EXPECT_EQ(l.level, 8);
        EXPECT_EQ(l.file, "creator.cpp");
        EXPECT_EQ(l.line, 77);
    }
}

TEST_F(DaemonThreadWrapper, CancelledThreadStillWritesItsEndLine) {
    TraceCapture capture;
    ASSERT_EQ(kv_trace_set_level_by_name("kvsarnik.thread", 9), 0u);
    pthread_t thread;
    ASSERT_EQ(zknthread_create_("c.cpp", 5, &thread, nullptr, wait_for_cancel, nullptr), 0);
    ASSERT_EQ(pthread_cancel(thread), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    const auto lines = capture.lines("kvsarnik.thread");
    ASSERT_EQ(lines.size(), 2u);
    // A search from the end limited to position 0 tests whether the text begins with these words.
    EXPECT_EQ(lines[1].text.rfind("Thread end: ", 0), 0u);
}

TEST_F(DaemonThreadWrapper, QuietBelowLevelEight) {
    TraceCapture capture;
    // One below the level of the start and end lines; the thread still runs, but neither line is
    // written.
    ASSERT_EQ(kv_trace_set_level_by_name("kvsarnik.thread", 7), 0u);
    Seen seen;
    pthread_t thread;
    ASSERT_EQ(zknthread_create_("c.cpp", 5, &thread, nullptr, note_vh, &seen), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_TRUE(capture.lines("kvsarnik.thread").empty());
}

}  // namespace
