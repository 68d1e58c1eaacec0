#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvweb/HashableInt.h"
#include "dvweb/KXQueue.h"

namespace {

std::vector<std::string> g_deleted;

struct Named : KXQueue::Entry {
    explicit Named(std::string n) : name(std::move(n)) {}
    ~Named() override { g_deleted.push_back(name); }
    std::string name;
};

TEST(ContainersQueue, FirstInFirstOutAndClearDeletesWhatIsLeft) {
    g_deleted.clear();
    Named a("A"), b("B"), c("C");
    KXQueue q;
    EXPECT_EQ(q.queue(&a), nullptr);
    EXPECT_EQ(q.queue(&b), &a);
    EXPECT_EQ(q.queue(&c), &b);
    EXPECT_EQ(q.entries(), 3u);
    EXPECT_EQ(q.dequeue(), &a);
    EXPECT_EQ(q.entries(), 2u);
    EXPECT_EQ(q.dequeue(), &b);
    EXPECT_EQ(q.dequeue(), &c);
    EXPECT_EQ(q.dequeue(), nullptr);
    EXPECT_EQ(q.entries(), 0u);

    // A dequeued entry is unlinked: it can be queued again, and the queue
    // works after it ran empty.
    q.queue(&a);
    EXPECT_EQ(q.dequeue(), &a);
    EXPECT_TRUE(g_deleted.empty());

    auto* x = new Named("X");
    auto* y = new Named("Y");
    q.queue(x);
    q.queue(y);
    q.clear();
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(q.entries(), 0u);
    EXPECT_EQ(q.dequeue(), nullptr);
}

TEST(ContainersQueue, DestructorDeletesQueuedEntries) {
    g_deleted.clear();
    {
        KXQueue q;
        q.queue(new Named("P"));
        q.queue(new Named("Q"));
    }
    EXPECT_EQ(g_deleted, (std::vector<std::string>{"P", "Q"}));
}

TEST(ContainersQueue, HashableIntHashesToItsValue) {
    EXPECT_EQ(HashableInt().hash(), 0u);
    EXPECT_EQ(HashableInt(42).hash(), 42u);
    EXPECT_EQ(HashableInt(-1).hash(), 0xffffffffu);
    EXPECT_EQ(HashableInt(3).compare(HashableInt(3)), 0);
    EXPECT_LT(HashableInt(-5).compare(HashableInt(3)), 0);
    EXPECT_TRUE(HashableInt(7).equals(HashableInt(7)));
}

}  // namespace
