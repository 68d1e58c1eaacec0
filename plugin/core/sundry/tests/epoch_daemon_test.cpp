// The daemon makes real epochs.
#include <gtest/gtest.h>
#include <string.h>

#include "zkn/zkn_epoch_version.h"
#include "zkn/zkn_strings.h"

namespace {

TEST(DaemonEpoch, TwoNewEpochsDifferAndStartAtCounterZero) {
    ZKNEpochVersion first;
    ZKNEpochVersion second;
    unsigned char stale[ZKNEpochVersion::Size];
    memset(stale, 0xab, sizeof stale);
    first.set(stale);
    ASSERT_EQ(first.newEpoch(), 0u);
    ASSERT_EQ(second.newEpoch(), 0u);
    unsigned char a[ZKNEpochVersion::Size];
    unsigned char b[ZKNEpochVersion::Size];
    first.get(a);
    second.get(b);
    EXPECT_NE(memcmp(a, b, 16), 0);
    const unsigned char zero[4] = {};
    EXPECT_EQ(memcmp(a + 16, zero, 4), 0);
    EXPECT_EQ(memcmp(b + 16, zero, 4), 0);
    // A time-based (version 1) identifier.
    EXPECT_EQ(a[7] >> 4, 1);
    ZKNString text;
    ASSERT_EQ(first.get(text), 0u);
    EXPECT_EQ(text.getLen(), 36 + 9);
    EXPECT_STREQ(text.getData() + 36, ":00000000");
}

}  // namespace
