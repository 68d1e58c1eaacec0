#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "dvweb/HashTableKeyString.h"
#include "dvweb/ytalloc.h"
#include "hashTable.h"

namespace {

TEST(AllocWrappers, AllocateReallocateAndFree) {
    EXPECT_EQ(ytalloc_internal(0), nullptr);
    char* p = static_cast<char*>(ytalloc_internal(16));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "0123456789abcdef", 16);
    p = static_cast<char*>(ytrealloc_internal(p, 100000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 16), "0123456789abcdef");  // kept across the move
    ytfree_internal(p);
    ytfree_internal(nullptr);
}

TEST(AllocWrappers, RandomBytesDifferBetweenCalls) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_EQ(get_rand_bytes(a, sizeof a), 0u);
    ASSERT_EQ(get_rand_bytes(b, sizeof b), 0u);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    std::set<unsigned char> distinct(a, a + sizeof a);
    EXPECT_GT(distinct.size(), 8u);  // not a constant fill
    EXPECT_NE(get_rand_bytes(a, 0), 0u);  // an empty request is refused
}

TEST(AllocHashTableKeyString, TakenOverKeySurvivesTheCallersBuffer) {
    char buffer[] = "session-key";
    HashTableKeyString key(buffer);
    EXPECT_FALSE(key.ownsText());
    EXPECT_EQ(key.getChars(), buffer);  // refers, no copy yet
    ASSERT_EQ(key.takeOwnership(), 0u);
    EXPECT_TRUE(key.ownsText());
    EXPECT_NE(key.getChars(), buffer);
    std::memset(buffer, 'X', sizeof buffer - 1);
    EXPECT_STREQ(key.getChars(), "session-key");
    ASSERT_EQ(key.takeOwnership(), 0u);  // again: a fresh copy, the old one freed
    EXPECT_STREQ(key.getChars(), "session-key");
}

TEST(AllocHashTableKeyString, CopiesOfOwningKeysOwnTheirOwnText) {
    std::string text = "abc";
    HashTableKeyString owner(text.c_str());
    ASSERT_EQ(owner.takeOwnership(), 0u);
    auto* copy = new HashTableKeyString(owner);
    EXPECT_TRUE(copy->ownsText());
    EXPECT_NE(copy->getChars(), owner.getChars());
    delete copy;
    EXPECT_STREQ(owner.getChars(), "abc");  // the original is intact

    HashTableKeyString referring(text.c_str());
    HashTableKeyString refCopy(referring);
    EXPECT_FALSE(refCopy.ownsText());
    EXPECT_EQ(refCopy.getChars(), text.c_str());

    HashTableKeyString assigned;
    assigned = owner;
    EXPECT_TRUE(assigned.ownsText());
    EXPECT_NE(assigned.getChars(), owner.getChars());
    assigned = referring;  // the owned copy goes, the key refers again
    EXPECT_FALSE(assigned.ownsText());
    EXPECT_STREQ(assigned.getChars(), "abc");
}

TEST(AllocHashTableKeyString, EqualTextsAreEqualKeysWhetherOwnedOrNot) {
    std::string a = "same", b = "same";
    HashTableKeyString owned(a.c_str()), borrowed(b.c_str());
    ASSERT_EQ(owned.takeOwnership(), 0u);
    EXPECT_EQ(owned.hash(), borrowed.hash());
    EXPECT_TRUE(owned.equals(borrowed));
    EXPECT_EQ(owned.compare(borrowed), 0);

    // As the key of the proxy's hash table: stored owning, found borrowing.
    hashTable<HashTableKeyString, int> table(false, 8);
    int value = 5;
    table.put(owned, &value);
    a.assign("gone");
    EXPECT_EQ(table.find(borrowed), &value);
}

}  // namespace
