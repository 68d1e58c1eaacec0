#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <new>

#include "webcore/DVWKeyString.h"

namespace {

TEST(UtilKeyString, RefersUntilOwnershipIsTaken) {
    char text[] = "session-42";
    DVWKeyString key(text);
    EXPECT_EQ(key.getChars(), text);
    EXPECT_FALSE(key.ownsText());

    DVWKeyString plain_copy(key);
    EXPECT_EQ(plain_copy.getChars(), text);  // still the caller's text

    EXPECT_EQ(key.takeOwnership(), 0u);
    EXPECT_TRUE(key.ownsText());
    EXPECT_NE(key.getChars(), text);
    strcpy(text, "changed!!!");
    EXPECT_STREQ(key.getChars(), "session-42");
    EXPECT_EQ(key.takeOwnership(), 0u);  // a second call keeps the copy

    DVWKeyString owned_copy(key);
    EXPECT_TRUE(owned_copy.ownsText());
    EXPECT_NE(owned_copy.getChars(), key.getChars());
    EXPECT_TRUE(owned_copy.equals(key));
    EXPECT_EQ(owned_copy.hash(), key.hash());

    DVWKeyString assigned;
    EXPECT_STREQ(assigned.getChars(), "");
    assigned = key;
    EXPECT_TRUE(assigned.ownsText());
    EXPECT_STREQ(assigned.getChars(), "session-42");
}

TEST(UtilKeyString, EqualsAndHashesLikeTheFoundationStrings) {
    DVWKeyString a("abc");
    ZUTF8ConstString_7_0_0 b("abc");
    EXPECT_TRUE(a.equals(b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.compare(b), 0);
    EXPECT_LT(DVWKeyString("abb").compare(a), 0);
    std::unique_ptr<ZObject_7_0_0> clone(a.clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->equals(a));
}

TEST(UtilKeyString, PlacementFormUsesTheGivenStorage) {
    alignas(DVWKeyString) unsigned char storage[sizeof(DVWKeyString)];
    DVWKeyString* key = new (storage) DVWKeyString("k");
    EXPECT_EQ(static_cast<void*>(key), static_cast<void*>(storage));
    EXPECT_EQ(key->takeOwnership(), 0u);
    key->~DVWKeyString();

    DVWKeyString* heap = new DVWKeyString("h");
    EXPECT_STREQ(heap->getChars(), "h");
    delete heap;
}

}  // namespace
