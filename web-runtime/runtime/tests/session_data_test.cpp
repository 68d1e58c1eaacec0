// Session data items, their table and registry, the serialised entry, and
// the cache entry base with its two flag items.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dvweb/session/KXBoolSessionData.h"
#include "dvweb/session/KXConstStringSessionData.h"
#include "dvweb/session/KXLongSessionData.h"
#include "dvweb/session/KXSerializedCacheEntry.h"
#include "dvweb/session/KXSessionDataRegistry.h"
#include "dvweb/session/KXSessionDataTable.h"
#include "dvweb/session/KXStringPtrSessionData.h"
#include "dvweb/session/KXStringSessionData.h"
#include "dvweb/session/KXULongSessionData.h"
#include "session_test_support.h"
#include "wns_msgs.h"

namespace {

// The serialised list as "class/instance/policy=value" lines ("<null>" for
// no value).
std::vector<std::string> lines(const KXSerializedCacheEntry& out) {
    // Each item becomes one string, so a whole list, its order included, is compared in one check.
    // A null value and an empty one stay apart: "a/i/0=<null>" against "a/i/0=".
    std::vector<std::string> result;
    const dv_vuruz_data_t* data = out.getAllData();
    for (int i = 0; i < data->count; ++i) {
        const dv_vuruz_data_item_t& item = data->items[i];
        EXPECT_EQ(-1, item.value_length);
        result.push_back(std::string(item.class_name) + "/" + item.instance_name + "/" +
                         std::to_string(item.change_policy) + "=" +
                         (item.value != nullptr ? item.value : "<null>"));
    }
    return result;
}

// A data list built by hand, as the session client would deliver it.
struct DataList {
    // Holds the characters that the items point into, so the list can be read only while this
    // object lives.
    std::vector<std::string> texts;
    std::vector<dv_vuruz_data_item_t> items;
    dv_vuruz_data_t list{0, nullptr};

    DataList& add(const char* cls, const char* instance, const char* value) {
        // The items keep raw pointers into these strings, and a short string stores its characters
        // inside the string object itself, so a reallocation of the vector would leave the
        // pointers dangling. One call adds at most three texts, so 64 slots are enough for 21
        // calls.
        texts.reserve(64);
        texts.emplace_back(cls);
        char* c = texts.back().data();
        texts.emplace_back(instance);
        char* i = texts.back().data();
        char* v = nullptr;
        if (value != nullptr) {
            texts.emplace_back(value);
            v = texts.back().data();
        }
        items.push_back({c, i, 0, -1, v});
        // Growing the items vector may move its elements, so the count and pointer are taken
        // afresh after each addition.
        list = {static_cast<int32_t>(items.size()), items.data()};
        return *this;
    }
};

// A key stands for a pair of class and instance name, so "class.a" has one key for "i" and another
// for "other". Keys count up from 1, which leaves 0 free to mean that a pair is not registered.
TEST(SesCacheData, RegistryAssignsKeysInOrderOfFirstRegistration) {
    KXSessionDataRegistry registry;
    EXPECT_EQ(1u, registry.registerData("class.a", "i"));
    EXPECT_EQ(2u, registry.registerData("class.a", "other"));
    // A known pair gets its old key back and uses up no number, so the next new pair gets 3 and
    // not 4.
    EXPECT_EQ(1u, registry.registerData("class.a", "i"));
    EXPECT_EQ(3u, registry.registerData("class.b", "i"));
    EXPECT_EQ(3u, registry.getMaxKey());
    EXPECT_EQ(2u, registry.getKeyForData("class.a", "other"));
    EXPECT_EQ(0u, registry.getKeyForData("class.c", "i"));
    // Both pointers start out non-null, so the nulls expected for key 9, beyond the highest key 3,
    // must have been written by the call.
    const char* cls = "x";
    const char* instance = "x";
    registry.getDataForKey(3, &cls, &instance);
    EXPECT_STREQ("class.b", cls);
    EXPECT_STREQ("i", instance);
    registry.getDataForKey(9, &cls, &instance);
    EXPECT_EQ(nullptr, cls);
    EXPECT_EQ(nullptr, instance);
}

// Every item type's text form, with the priorities mapped to change
// policies and the absent rules of the two string items.
TEST(SesCacheData, TextFormsAndChangePolicies) {
    KXSessionDataRegistry registry;
    // Registration follows the order of the items below: "str" gets key 1 and "local" key 11, the
    // numbers passed to the constructors.
    for (const char* name : {"str", "str-absent", "ptr", "ptr-absent", "ptr-set", "const", "flag",
                             "ulong", "long", "long-pos", "local"}) {
        registry.registerData(name, "t");
    }
    KXSessionDataTable table(&registry);
    ZUTF8String_7_0_0 empty1;
    ZUTF8String_7_0_0 empty2;
    ZUTF8String_7_0_0* noString1 = nullptr;
    ZUTF8String_7_0_0* noString2 = nullptr;
    auto* setString = new ZUTF8String_7_0_0("set");
    unsigned flag = 1;
    unsigned long ulongValue = 255;
    long longValue = -255;
    long positive = 255;
    unsigned localFlag = 1;
    // The third argument is the priority: 1, 2 and 3 are written as change policies 0, 1 and 2,
    // and 0 keeps an item local. For string items the last argument chooses how an empty string or
    // null pointer is written: false gives an empty value, true gives no value.
    KXStringSessionData s1(&table, 1, 1, empty1, false);
    KXStringSessionData s2(&table, 2, 2, empty2, true);
    KXStringPtrSessionData p1(&table, 3, 3, noString1, false);
    KXStringPtrSessionData p2(&table, 4, 1, noString2, true);
    KXStringPtrSessionData p3(&table, 5, 1, setString, true);
    KXConstStringSessionData c(&table, 6, 2, "fixed");
    KXBoolSessionData b(&table, 7, 3, flag);
    KXULongSessionData u(&table, 8, 1, ulongValue);
    KXLongSessionData l(&table, 9, 1, longValue);
    KXLongSessionData lp(&table, 10, 1, positive);
    KXBoolSessionData local(&table, 11, 0, localFlag);

    KXSerializedCacheEntry out;
    // Starting at 1 gives the check its force: a call that left the status alone would fail it.
    unsigned long status = 1;
    // With 0 as the second argument unchanged items are written too; with 1, as further down, just
    // the changed ones. Eleven items give ten lines, in key order, because the local one is left
    // out.
    table.serialize(&out, 0, &status);
    ASSERT_EQ(0u, status);
    const std::vector<std::string> expected = {
        "str/t/0=",        "str-absent/t/1=<null>", "ptr/t/2=",      "ptr-absent/t/0=<null>",
        "ptr-set/t/0=set", "const/t/1=fixed",       "flag/t/2=true", "ulong/t/0=0xff",
        "long/t/0=-0xff",  "long-pos/t/0=0xff"};
    EXPECT_EQ(expected, lines(out));
    EXPECT_EQ(nullptr, table.getItemForKey(11));  // local only: not in the table

    // Only changed items, and never a skipped one or a local one.
    EXPECT_FALSE(table.hasAnyChanges());
    // The flag item is marked as well, but its skip setting keeps it out of the output. The local
    // item refuses the mark and returns 0.
    u.setHasChanged(1);
    b.setHasChanged(1);
    EXPECT_EQ(0, local.setHasChanged(1));
    EXPECT_EQ(0u, local.hasChanged());
    b.setSkipSerialize(1);
    KXSerializedCacheEntry changed;
    table.serialize(&changed, 1, &status);
    EXPECT_EQ(std::vector<std::string>{"ulong/t/0=0xff"}, lines(changed));
    EXPECT_TRUE(table.hasAnyChanges());  // serialising keeps the marks
    table.clearHasChanged();
    EXPECT_FALSE(table.hasAnyChanges());
    delete setString;
}

TEST(SesCacheData, NumbersAndFlagsReadBack) {
    struct Case {
        const char* text;
        bool ok;
        unsigned long expected;
    };
    // The prefix picks the base, as with strtoul and base 0: "0377" is octal, 3*64 + 7*8 + 7 =
    // 255. Text left over after the number, as in "12x", and a missing value are both refused.
    const Case unsignedCases[] = {{"255", true, 255},  {"0xff", true, 255}, {"0377", true, 255},
                                  {"0xFF", true, 255}, {"12x", false, 7},   {nullptr, false, 7}};
    for (const Case& tc : unsignedCases) {
        // The item works on this variable directly, so a refused text must leave the 7 in place.
        unsigned long value = 7;
        KXULongSessionData item(nullptr, 1, 1, value);
        unsigned long status = 0;
        item.deserialize(tc.text, &status);
        EXPECT_EQ(tc.ok, status == 0) << (tc.text ? tc.text : "<null>");
        EXPECT_EQ(tc.expected, value) << (tc.text ? tc.text : "<null>");
    }
    struct SignedCase {
        const char* text;
        bool ok;
        long expected;
    };
    // The minus sign may stand before a hexadecimal prefix, so "-0xff" gives -255. A trailing
    // space or a second sign is refused.
    const SignedCase signedCases[] = {{"-255", true, -255},
                                      {"-0xff", true, -255},
                                      {"0377", true, 255},
                                      {"3 ", false, 7},
                                      {"--1", false, 7}};
    for (const SignedCase& tc : signedCases) {
        long value = 7;
        KXLongSessionData item(nullptr, 1, 1, value);
        unsigned long status = 0;
        item.deserialize(tc.text, &status);
        EXPECT_EQ(tc.ok, status == 0) << tc.text;
        EXPECT_EQ(tc.expected, value) << tc.text;
    }
    struct FlagCase {
        const char* text;
        bool ok;
        unsigned expected;
    };
    // The match is exact and case-sensitive, and a missing value is an error rather than false.
    // The start value 5 is neither flag value, so an unwanted write of 0 or 1 would show.
    const FlagCase flagCases[] = {{"true", true, 1},
                                  {"false", true, 0},
                                  {"yes", false, 5},
                                  {"TRUE", false, 5},
                                  {nullptr, false, 5}};
    for (const FlagCase& tc : flagCases) {
        unsigned value = 5;
        KXBoolSessionData item(nullptr, 1, 1, value);
        unsigned long status = 0;
        item.deserialize(tc.text, &status);
        EXPECT_EQ(tc.ok, status == 0) << (tc.text ? tc.text : "<null>");
        EXPECT_EQ(tc.expected, value) << (tc.text ? tc.text : "<null>");
    }
    // A flag other than 0 or 1 cannot be written.
    unsigned odd = 2;
    KXBoolSessionData item(nullptr, 1, 1, odd);
    const char* text = "unchanged";
    unsigned long status = 0;
    item.serialize(&text, &status);
    EXPECT_NE(0u, status);
}

TEST(SesCacheData, StringItemsAbsentRules) {
    // Empty-is-absent: no value comes back as the empty string.
    ZUTF8String_7_0_0 text("before");
    KXStringSessionData s(nullptr, 1, 1, text, true);
    unsigned long status = 1;
    s.deserialize(nullptr, &status);
    EXPECT_EQ(0u, status);
    EXPECT_TRUE(text.isEmpty());

    // A pointer item: a value creates the string, no value deletes it.
    ZUTF8String_7_0_0* pointer = nullptr;
    KXStringPtrSessionData p(nullptr, 2, 1, pointer, true);
    p.deserialize("made", &status);
    ASSERT_NE(nullptr, pointer);
    EXPECT_EQ("made", *pointer);
    // A second value is written into the string that already exists, so the pointer does not
    // change.
    ZUTF8String_7_0_0* same = pointer;
    p.deserialize("again", &status);
    EXPECT_EQ(same, pointer);
    EXPECT_EQ("again", *pointer);
    p.deserialize(nullptr, &status);
    EXPECT_EQ(nullptr, pointer);
    p.deserialize("last", &status);
    p.clear();
    EXPECT_EQ(nullptr, pointer);

    // A constant item ignores what it receives.
    KXConstStringSessionData c(nullptr, 3, 1, "fixed");
    c.deserialize("other", &status);
    const char* out = nullptr;
    c.serialize(&out, &status);
    EXPECT_STREQ("fixed", out);
}

TEST(SesCacheData, TableReadsAListAndStopsAtTheFirstBadValue) {
    sestest::setUpSessions();
    KXSessionDataRegistry registry;
    registry.registerData("a", "i");
    registry.registerData("b", "i");
    // This pair takes key 3 but gets no item, which is why itemC uses key 4.
    registry.registerData("unbound", "i");
    registry.registerData("c", "i");
    KXSessionDataTable table(&registry);
    unsigned long a = 0;
    unsigned b = 0;
    unsigned long c = 0;
    KXULongSessionData itemA(&table, 1, 1, a);
    KXBoolSessionData itemB(&table, 2, 1, b);
    KXULongSessionData itemC(&table, 4, 1, c);
    itemA.setHasChanged(1);

    DataList good;
    // Two elements have no target: one pair is unknown to the registry, the other is registered
    // without an item. Both are passed over without error, and reading goes on to "b".
    good.add("a", "i", "0x10")
        .add("unknown", "i", "x")
        .add("unbound", "i", "y")
        .add("b", "i", "true");
    unsigned long status = 1;
    table.deserialize(&good.list, &status);
    EXPECT_EQ(0u, status);
    EXPECT_EQ(16u, a);
    EXPECT_EQ(1u, b);
    EXPECT_EQ(0u, itemA.hasChanged());  // a value just read is not sent back

    DataList bad;
    // "yes" is not a flag, so reading stops at the second element. Nothing is rolled back: a keeps
    // the new 32 and b its earlier 1, so after a nonzero status a caller must expect a
    // half-applied list.
    bad.add("a", "i", "32").add("b", "i", "yes").add("c", "i", "5");
    table.deserialize(&bad.list, &status);
    EXPECT_NE(0u, status);
    EXPECT_EQ(32u, a);  // before the bad element
    EXPECT_EQ(1u, b);
    EXPECT_EQ(0u, c);  // after it: not reached

    // A value with a length is read no further than that length.
    DataList sized;
    sized.add("a", "i", "77trailing");
    // The length replaces -1, so two characters are read and give 77. Without it the whole
    // "77trailing" would be refused, as "12x" is.
    sized.items[0].value_length = 2;
    table.deserialize(&sized.list, &status);
    EXPECT_EQ(0u, status);
    EXPECT_EQ(77u, a);
}

TEST(SesCacheData, AnItemRegisteredAfterTheTableWasBuiltIsRefused) {
    sestest::setUpSessions();
    KXSessionDataRegistry registry;
    registry.registerData("early", "i");
    KXSessionDataTable table(&registry);
    unsigned long early = 0;
    KXULongSessionData item(&table, 1, 1, early);
    // The table was built while the registry held key 1 alone, so key 2 lies beyond what it knows.
    // That is a logged error, unlike a name unknown to the registry or a key without an item,
    // which are skipped.
    registry.registerData("late", "i");
    auto& capture = kvtest::MessageCapture::get();
    DataList list;
    list.add("late", "i", "1").add("early", "i", "9");
    unsigned long status = 0;
    table.deserialize(&list.list, &status);
    EXPECT_EQ(QNFNS1051E, status);
    EXPECT_EQ(std::vector<unsigned long>{QNFNS1051E}, capture.codes());
    EXPECT_EQ(0u, early);
}

TEST(SesCacheData, SerialisedEntryGrowsAndOwnsItsTexts) {
    KXSerializedCacheEntry out;
    unsigned long status = 1;
    for (int i = 0; i < 25; ++i) {
        std::string value = "v" + std::to_string(i);
        out.addData("cls", "inst", i % 4, i % 5 == 0 ? nullptr : value.c_str(), &status);
        // The source text changes right after the call, so an entry that kept the pointer instead
        // of a copy would not show "v24" below.
        value.assign("overwritten");
        ASSERT_EQ(0u, status);
    }
    ASSERT_EQ(25, out.getDataSize());
    const dv_vuruz_data_item_t* items = out.getAllData()->items;
    EXPECT_EQ(nullptr, items[0].value);
    EXPECT_STREQ("v24", items[24].value);
    EXPECT_EQ(2, items[23].change_policy);  // priority 3
}

// ---- the cache entry base --------------------------------------------------

TEST(SesCacheEntry, NewEntryDefaults) {
    sestest::setUpSessions();
    sestest::TestCacheEntry entry;
    EXPECT_EQ(SES_CACHE_REMOVED, entry.getDestroyReason());
    EXPECT_EQ(0, entry.getDetailedDestroyReason());
    EXPECT_EQ(0u, entry.getIsImpersonated());
    EXPECT_EQ(nullptr, entry.getCacheMgmtData());
    // The base entry: no owner, no limit, displacement allowed.
    KXCacheEntry& base = entry;
    ZUTF8String_7_0_0 owner("x");
    // Naming the class in the call bypasses virtual dispatch, so the base's own answer is tested
    // even where the derived class overrides it. The owner starts as "x" to show that the base
    // empties it.
    base.KXCacheEntry::getSessOwner(&owner);
    EXPECT_TRUE(owner.isEmpty());
    EXPECT_EQ(0, base.KXCacheEntry::getMaxSessionPolicy());
    EXPECT_EQ(1u, base.KXCacheEntry::getAutoDisplaceSessions());
    EXPECT_FALSE(entry.hasChanged());
}

TEST(SesCacheEntry, MultiDomainFlagAlsoMarksTheFlushFlag) {
    sestest::setUpSessions();
    auto serialized = [](sestest::TestCacheEntry& entry) {
        KXSerializedCacheEntry out;
        unsigned long status = 1;
        entry.serializeChanged(&out, &status);
        EXPECT_EQ(0u, status);
        return lines(out);
    };
    sestest::TestCacheEntry off;
    // Setting the flag to 0 on a new entry still counts as a change and is sent as "false"; the
    // flush flag is left alone.
    off.setMultiDomainSession(0);
    EXPECT_EQ(
        std::vector<std::string>{"com.bexolin.dv.vortane.multi-domain-session/vortane/1=false"},
        serialized(off));

    sestest::TestCacheEntry on;
    on.setMultiDomainSession(1);
    const std::vector<std::string> both = {
        "com.bexolin.dv.vortane.multi-domain-session/vortane/1=true",
        "com.bexolin.dv.vortane.flush-qlv-session/vortane/0=true"};
    EXPECT_EQ(both, serialized(on));
    EXPECT_EQ(1u, on.getFlushRemoteSession());

    // Any later change of a multi-domain session carries both flags again.
    on.clearHasChanged();
    EXPECT_FALSE(on.hasChanged());
    // The flush item alone is marked, straight through the table. Both flags are written all the
    // same, because the multi-domain flag is still set.
    on.getSessionDataTable()->getItemForKey(KXCacheEntry::flushQLVSessionKey_)->setHasChanged(1);
    EXPECT_TRUE(on.hasChanged());
    EXPECT_EQ(both, serialized(on));
}

TEST(SesCacheEntry, DeserializeKeepsPendingChanges) {
    sestest::setUpSessions();
    DataList flush;
    flush.add("com.bexolin.dv.vortane.flush-qlv-session", "vortane", "true");

    // No pending change: what was received is not marked for sending back.
    sestest::TestCacheEntry clean;
    unsigned long status = 1;
    clean.deserialize(&flush.list, &status);
    EXPECT_EQ(0u, status);
    EXPECT_EQ(1u, clean.getFlushRemoteSession());
    EXPECT_FALSE(clean.hasChanged());

    // A pending change stays marked beside the received value.
    sestest::TestCacheEntry pending;
    // Setting 0 marks one item, and the list read next carries the other. The output must hold the
    // pending multi-domain flag but not the flush flag, though that one is now 1.
    pending.setMultiDomainSession(0);
    pending.deserialize(&flush.list, &status);
    EXPECT_EQ(0u, status);
    EXPECT_EQ(1u, pending.getFlushRemoteSession());
    KXSerializedCacheEntry out;
    pending.serializeChanged(&out, &status);
    EXPECT_EQ(
        std::vector<std::string>{"com.bexolin.dv.vortane.multi-domain-session/vortane/1=false"},
        lines(out));
}

TEST(SesCacheEntry, FactoryMakesEmptyEntries) {
    sestest::setUpSessions();
    sestest::TestCacheEntryFactory factory;
    unsigned long status = 1;
    // The caller owns the new entry, so the unique_ptr deletes it when the test ends.
    std::unique_ptr<KXCacheEntry> entry(factory.getNewEntry(&status));
    EXPECT_EQ(0u, status);
    ASSERT_NE(nullptr, entry);
    EXPECT_FALSE(entry->hasChanged());
    EXPECT_EQ(0u, entry->getMultiDomainSession());
}

}  // namespace
