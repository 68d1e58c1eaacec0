// The text buffers a thread keeps between requests: a kept buffer serves
// the next text that fits, a large one or one past the count is not kept,
// and a buffer handed back as the thread ends (after its keeping is gone)
// is freed, not kept.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dvweb/thread_text_cache.h"

namespace {

const std::string kText = "a text longer than a string holds without a buffer";

// Empties the thread's keeping, so that each test starts from none.
void drain() {
    std::vector<std::string> taken(64);
    for (std::string& text : taken) thread_text_cache::assign(text, kText);
}

TEST(ThreadTextCache, AKeptBufferServesTheNextTextThatFits) {
    drain();
    std::string first;
    thread_text_cache::assign(first, kText);
    const char* const buffer = first.data();
    thread_text_cache::keep(first);
    EXPECT_TRUE(first.empty());
    EXPECT_FALSE(thread_text_cache::ownsBuffer(first));

    std::string next;
    thread_text_cache::assign(next, "another text, as long as it fits the kept one");
    EXPECT_EQ(next, "another text, as long as it fits the kept one");
    EXPECT_EQ(next.data(), buffer);

    // A short text needs no buffer and takes none.
    thread_text_cache::keep(next);
    std::string shortText;
    thread_text_cache::assign(shortText, "short");
    EXPECT_EQ(shortText, "short");
    std::string longer;
    thread_text_cache::assign(longer, kText);
    EXPECT_EQ(longer.data(), buffer);
}

TEST(ThreadTextCache, LargeBuffersAndBuffersPastTheCountAreFreed) {
    drain();
    std::string large;
    thread_text_cache::assign(large, std::string(4096, 'x'));
    thread_text_cache::keep(large);
    std::string next;
    thread_text_cache::assign(next, kText);
    EXPECT_LT(next.capacity(), 1024u);

    // Of forty buffers handed back, the thread keeps its count (32), the
    // first ones, and the next texts get exactly those.
    drain();
    std::vector<std::string> many(40);
    for (std::string& text : many) thread_text_cache::assign(text, kText);
    std::set<const char*> firstKept;
    for (std::size_t i = 0; i < 32; ++i) firstKept.insert(many[i].data());
    for (std::string& text : many) thread_text_cache::keep(text);
    std::vector<std::string> again(40);
    std::size_t reused = 0;
    for (std::string& text : again) {
        thread_text_cache::assign(text, kText);
        reused += firstKept.count(text.data());
        EXPECT_EQ(text, kText);
    }
    EXPECT_EQ(reused, 32u);
}

// Ends after the thread's keeping, whose end comes with the first kept
// buffer: what it hands back then goes straight to the heap.
struct LateHolder {
    std::string text;
    ~LateHolder() { thread_text_cache::keep(text); }
};

TEST(ThreadTextCache, ABufferHandedBackAfterTheThreadsKeepingEndedIsFreed) {
    std::thread([] {
        static thread_local LateHolder holder;
        thread_text_cache::assign(holder.text, kText);
        std::string kept;
        thread_text_cache::assign(kept, kText);
        thread_text_cache::keep(kept);
    }).join();
    SUCCEED();
}

}  // namespace
