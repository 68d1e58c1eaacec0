// The buffers a thread lends to one user at a time: a user always gets an
// empty buffer, a nested user never writes into an outer user's, and
// another thread has buffers of its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dvweb/thread_scratch_text.h"

namespace {

struct OuterTag;
struct OtherTag;

// Writes `depth` nested users' texts; each must still read its own at the end.
bool nest(int depth) {
    ThreadScratchText<OuterTag> text;
    if (!text->empty()) return false;
    const std::string mine = "level " + std::to_string(depth) + " with text too long for a short string";
    *text = mine;
    if (depth > 0 && !nest(depth - 1)) return false;
    return *text == mine;
}

TEST(ThreadScratch, EachUserGetsAnEmptyBufferAndNestedUsersTheirOwn) {
    {
        ThreadScratchText<OuterTag> first;
        *first = "left behind by an earlier user of the thread's buffer";
    }
    EXPECT_TRUE(nest(4));
    {
        ThreadScratchText<OuterTag> again;
        EXPECT_TRUE(again->empty());
        // A buffer of another tag is another buffer.
        ThreadScratchText<OtherTag> other;
        *other = "other";
        *again = "again";
        EXPECT_EQ(*other, "other");
        EXPECT_EQ(*again, "again");
    }
    ThreadScratch<OuterTag, std::vector<int>> numbers;
    EXPECT_TRUE(numbers->empty());
    numbers->push_back(1);

    // Another thread, while this one holds its buffer.
    ThreadScratchText<OuterTag> held;
    *held = "held by the first thread while the second one works";
    bool ok = false;
    std::thread([&ok] { ok = nest(3); }).join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(*held, "held by the first thread while the second one works");
}

}  // namespace
