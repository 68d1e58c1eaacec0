// The session-data marshal table: the text forms, prefixes and priorities,
// duplicates, resets and the walk.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "wwm_msgs.h"
#include "failing_allocator.h"
#include "zkn/module/zkn_session_data_strings.h"

namespace {

const ZKNStringRef kName("entry");

std::string valueOf(const ZKNSessionDataStrings& table, const ZKNStringRef& name, const ZKNStringRef* prefix = nullptr) {
    ZKNStringRef out;
    if (table.getString(name, &out, prefix) != 0) return "<absent>";
    return std::string(out.getData(), static_cast<size_t>(out.getLen()));
}

TEST(SessionDataStrings, NumbersAndBooleansAreWrittenInTheirTextForms) {
    struct Case {
        const char* what;
        uint32_t (*add)(ZKNSessionDataStrings&);
        const char* text;
    };
    const Case cases[] = {
        {"signed 0", [](ZKNSessionDataStrings& t) { return t.addNumber(kName, 0L); }, "0x0"},
        {"unsigned 0", [](ZKNSessionDataStrings& t) { return t.addNumber(kName, 0UL); }, "0x0"},
        {"-1", [](ZKNSessionDataStrings& t) { return t.addNumber(kName, -1L); }, "-0x1"},
        {"255", [](ZKNSessionDataStrings& t) { return t.addNumber(kName, 255UL); }, "0xff"},
        {"most negative", [](ZKNSessionDataStrings& t) { return t.addNumber(kName, LONG_MIN); },
         "-0x8000000000000000"},
        {"true", [](ZKNSessionDataStrings& t) { return t.addBool(kName, true); }, "true"},
        {"false", [](ZKNSessionDataStrings& t) { return t.addBool(kName, false); }, "false"},
        {"empty base64", [](ZKNSessionDataStrings& t) { return t.addBase64String(kName, ZKNBuffer("", 0)); }, ""},
        {"base64", [](ZKNSessionDataStrings& t) { return t.addBase64String(kName, ZKNBuffer("ab?", 3)); }, "YWI/"},
    };
    for (const Case& c : cases) {
        ZKNSessionDataStrings table;
        ASSERT_EQ(c.add(table), 0u) << c.what;
        EXPECT_EQ(valueOf(table, kName), c.text) << c.what;
    }
}

TEST(SessionDataStrings, NumberTextsAreReadWithTheirBase) {
    struct Case {
        const char* text;
        uint32_t status;
        unsigned long value;
    };
    const Case cases[] = {
        {"10", 0, 10}, {"0x1f", 0, 31}, {"", 0, 0}, {"017", 0, 15}, {"12ab", STZ_E_INVALID_ARGUMENT, 12},
    };
    for (const Case& c : cases) {
        ZKNSessionDataStrings table;
        ASSERT_EQ(table.addString(kName, ZKNStringRef(c.text)), 0u);
        unsigned long value = 99;
        EXPECT_EQ(table.getNumber(kName, &value), c.status) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        long signedValue = 99;
        EXPECT_EQ(table.getNumber(kName, &signedValue), c.status) << c.text;
    }
    ZKNSessionDataStrings table;
    ASSERT_EQ(table.addNumber(kName, -5L), 0u);
    long value = 0;
    ASSERT_EQ(table.getNumber(kName, &value), 0u);
    EXPECT_EQ(value, -5);
}

TEST(SessionDataStrings, OnlyExactBooleanWordsAreRead) {
    for (const char* text : {"TRUE", "1", "true ", ""}) {
        ZKNSessionDataStrings table;
        ASSERT_EQ(table.addString(kName, ZKNStringRef(text)), 0u);
        bool value = false;
        EXPECT_EQ(table.getBool(kName, &value), STZ_E_INVALID_ARGUMENT) << text;
        EXPECT_FALSE(value) << text;
    }
    // A NUL inside the value is not hidden by the C conversions.
    ZKNSessionDataStrings table;
    ASSERT_EQ(table.addString(kName, ZKNStringRef("true\0x", 6)), 0u);
    bool value = false;
    EXPECT_EQ(table.getBool(kName, &value), STZ_E_INVALID_ARGUMENT);
    unsigned long number = 0;
    ASSERT_EQ(table.addString(ZKNStringRef("n"), ZKNStringRef("12\0x", 4)), 0u);
    EXPECT_EQ(table.getNumber(ZKNStringRef("n"), &number), STZ_E_INVALID_ARGUMENT);
}

TEST(SessionDataStrings, PrefixesAndPrioritiesFollowTheCurrentSettings) {
    ZKNSessionDataStrings table;
    ASSERT_EQ(table.addBool(kName, true, nullptr, ZKNSessionData::kNotReplicated), 0u);
    bool b = false;
    EXPECT_EQ(table.getBool(kName, &b, nullptr), 0u);
    EXPECT_TRUE(b);

    const ZKNStringRef session("session"), qlv("qlv");
    table.m_currentPrefix = session;
    table.m_currentPriority = ZKNSessionData::kReplicatedSession;
    ASSERT_EQ(table.addString(kName, ZKNStringRef("in session")), 0u);
    ASSERT_EQ(table.addString(kName, ZKNStringRef("in qlv"), &qlv, ZKNSessionData::kReplicatedJustAuthenticated), 0u);
    EXPECT_EQ(valueOf(table, kName), "in session");
    EXPECT_EQ(valueOf(table, kName, &qlv), "in qlv");
    const ZKNStringRef other("other");
    EXPECT_EQ(valueOf(table, kName, &other), "<absent>");
    unsigned long untouched = 7;
    EXPECT_EQ(table.getNumber(kName, &untouched, &other), DVZIC0002E);
    EXPECT_EQ(untouched, 7u);

    std::vector<std::pair<std::string, uint32_t>> seen;
    table.forEach([&](const ZKNSessionDataStrings::Key& key, const ZKNSessionDataStrings::Data& data) {
        seen.emplace_back(std::string(key.prefix().getData(), key.prefix().getLen()), data.priority());
    });
    std::sort(seen.begin(), seen.end());
    const std::vector<std::pair<std::string, uint32_t>> expected = {{"", 0}, {"qlv", 4}, {"session", 3}};
    EXPECT_EQ(seen, expected);
}

TEST(SessionDataStrings, ALaterAddOfTheSameKeyHidesTheEarlierOne) {
    ZKNSessionDataStrings table;
    ASSERT_EQ(table.addString(kName, ZKNStringRef("first")), 0u);
    ASSERT_EQ(table.addString(kName, ZKNStringRef("second")), 0u);
    EXPECT_EQ(table.getCount(), 2);
    EXPECT_EQ(valueOf(table, kName), "second");
}

TEST(SessionDataStrings, LongValuesAreKeptWhole) {
    ZKNSessionDataStrings table;
    std::string bytes(200, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    ASSERT_EQ(table.addBase64String(kName, ZKNBuffer(bytes.data(), static_cast<int>(bytes.size()))), 0u);
    EXPECT_EQ(valueOf(table, kName).size(), 268u);
    ZKNBinaryString decoded;
    ASSERT_EQ(table.getBase64String(kName, &decoded), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.getData()), decoded.getLen()), bytes);

    // Decoding into a string that already holds a long text.
    ZKNString text;
    std::string big(600, 'x');
    text.set(big.data(), static_cast<int>(big.size()));
    const std::string long_value(400, 'q');
    ASSERT_EQ(table.addBase64String(ZKNStringRef("long"), ZKNBuffer(long_value.data(), 400)), 0u);
    ASSERT_EQ(table.getBase64String(ZKNStringRef("long"), &text), 0u);
    EXPECT_EQ(std::string(text.getData(), text.getLen()), long_value);

    const std::string plain(300, 'p');
    ASSERT_EQ(table.addString(ZKNStringRef("plain"), ZKNStringRef(plain.data(), 300)), 0u);
    EXPECT_EQ(valueOf(table, ZKNStringRef("plain")), plain);
}

TEST(SessionDataStrings, ACopyOutlivesAResetWhileTheTableForgetsEverything) {
    ZKNSessionDataStrings table;
    const ZKNStringRef prefix("p");
    table.m_currentPrefix = prefix;
    table.m_currentPriority = ZKNSessionData::kReplicated;
    ASSERT_EQ(table.addString(kName, ZKNStringRef("kept")), 0u);
    ZKNString copy;
    ASSERT_EQ(table.getString(kName, &copy), 0u);
    table.reset();
    EXPECT_EQ(table.getCount(), 0);
    EXPECT_EQ(valueOf(table, kName), "<absent>");
    EXPECT_EQ(std::string(copy.getData(), copy.getLen()), "kept");
    EXPECT_TRUE(table.m_currentPrefix.equals(prefix));
    EXPECT_EQ(table.m_currentPriority, ZKNSessionData::kReplicated);
    ASSERT_EQ(table.addBool(kName, true), 0u);
    EXPECT_EQ(table.getCount(), 1);
}

TEST(SessionDataStrings, TheAllocatorCanChangeOnlyWhileEmpty) {
    ZKNSessionDataStrings table;
    EXPECT_TRUE(table.setAllocator(nullptr));
    ASSERT_EQ(table.addBool(kName, true), 0u);
    EXPECT_DEATH(table.setAllocator(reinterpret_cast<ZKNAllocator*>(&table)), "m_entries == 0");
}

TEST(SessionDataStrings, AnAddWithoutMemoryLeavesTheTableAsItWas) {
    FailingAllocator allocator;
    {
        ZKNSessionDataStrings table(&allocator);
        ASSERT_EQ(table.addString(kName, ZKNStringRef("before")), 0u);
        const int held = allocator.live;
        const std::string long_value(300, 'v');
        // Each step of an add in turn: key, its copies, value, value buffer,
        // chain entry.
        for (int step = 0; step < 6; ++step) {
            allocator.failFrom(step);
            EXPECT_EQ(table.addString(ZKNStringRef("other"), ZKNStringRef(long_value.data(), 300)), DVZIC0012E)
                << step;
            allocator.failFrom(-1);
            EXPECT_EQ(table.getCount(), 1) << step;
            EXPECT_EQ(allocator.live, held) << step;
        }
        EXPECT_EQ(valueOf(table, ZKNStringRef("other")), "<absent>");
    }
    EXPECT_EQ(allocator.live, 0);
}

TEST(SessionDataStrings, AfterAResetWithoutBucketsEveryCallSaysNoMemoryUntilAResetWorks) {
    FailingAllocator allocator;
    ZKNSessionDataStrings table(&allocator);
    ASSERT_EQ(table.addBool(kName, true), 0u);
    allocator.failFrom(0);
    table.reset();
    allocator.failFrom(-1);
    bool value = false;
    EXPECT_EQ(table.addBool(kName, true), DVZIC0012E);
    EXPECT_EQ(table.getBool(kName, &value), DVZIC0012E);
    EXPECT_EQ(table.getCount(), 0);
    table.reset();
    ASSERT_EQ(table.addBool(kName, true), 0u);
    EXPECT_EQ(table.getBool(kName, &value), 0u);
    EXPECT_TRUE(value);
}

}  // namespace
