// Zone files made by the test: the reader's limits, its checks of the data,
// and the fall-back when a file is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kv/kv_utc.h"
#include "utc_test_support.h"

using kv::utc::test::make_ts;
using kv::utc::test::ScopedTz;

namespace {

// A version-1 zone file: header counts (which tests may falsify) and data.
struct ZoneFileBuilder {
    std::uint32_t ut_count = 0, std_count = 0, leap_count = 0;
    std::uint32_t time_count = 0, type_count = 0, char_count = 0;
    std::string data;

    static void put32(std::string& s, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
    }
    std::string bytes() const {
        std::string s = "TZif";
        s.append(16, '\0');
        for (std::uint32_t v : {ut_count, std_count, leap_count, time_count, type_count, char_count})
            put32(s, v);
        return s + data;
    }
};

// Two types, the daylight one first, and two transitions:
// 1000000000 -> "SSS" (+3600), 1100000000 -> "DDD" (+7200, daylight).
ZoneFileBuilder sample_zone() {
    ZoneFileBuilder b;
    b.time_count = 2;
    b.type_count = 2;
    b.char_count = 8;
    b.std_count = 2;
    ZoneFileBuilder::put32(b.data, 1000000000);
    ZoneFileBuilder::put32(b.data, 1100000000);
    b.data += std::string("\x01\x00", 2);
    ZoneFileBuilder::put32(b.data, 7200);
    b.data += std::string("\x01\x00", 2);  // daylight, "DDD"
    ZoneFileBuilder::put32(b.data, 3600);
    b.data += std::string("\x00\x04", 2);  // standard, "SSS"
    b.data += std::string("DDD\0SSS\0", 8);
    b.data += std::string("\x00\x00", 2);
    return b;
}

// Byte offsets of the fields of sample_zone() inside its data.
constexpr std::size_t kTypeIndexAt = 8;
constexpr std::size_t kFirstTypeAt = 10;
constexpr std::size_t kCharsAt = 22;
constexpr std::size_t kStdIndicatorsAt = 30;

class UtcZoneFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "utczoneXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes a file and returns its path. Each test file gets its own name,
    // as the zone is only rebuilt when "TZ" changes.
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    struct Local {
        long offset;
        int isdst;
        std::string abbrev;
    };
    static Local local_at(long long seconds) {
        const kv_utc_t ts = make_ts(seconds);
        char abbrev[128];
        Local l{};
        EXPECT_EQ(kv_utc_localzone(abbrev, sizeof abbrev, &l.offset, &l.isdst, &ts), 0);
        l.abbrev = abbrev;
        return l;
    }

    // With ":" in front the value is never taken for a TZ string, so a
    // refused file leaves the last-resort zone named by the whole value.
    static void expect_refused(const std::string& path) {
        const std::string tz = ":" + path;
        ScopedTz guard(tz.c_str());
        const Local l = local_at(1050000000);
        EXPECT_EQ(l.offset, 0) << path;
        EXPECT_EQ(l.abbrev, tz.substr(0, 100)) << path;
    }
    static void expect_sample_zone(const std::string& path) {
        ScopedTz guard(path.c_str());
        EXPECT_EQ(local_at(1050000000).abbrev, "SSS") << path;
    }

    std::filesystem::path dir_;
};

TEST_F(UtcZoneFile, TypesAndTransitionsAreRead) {
    const std::string path = write("sample", sample_zone().bytes());
    ScopedTz tz(path.c_str());
    struct {
        long long seconds;
        long offset;
        int isdst;
        const char* abbrev;
    } const cases[] = {
        {999999999, 3600, 0, "SSS"},   // before the first transition: first standard type
        {1000000000, 3600, 0, "SSS"},
        {1099999999, 3600, 0, "SSS"},
        {1100000000, 7200, 1, "DDD"},
        {2147483647, 7200, 1, "DDD"},
        {2147483648LL, 3600, 0, "SSS"},  // beyond 32-bit transitions
        {-2147483649LL, 3600, 0, "SSS"},
    };
    for (const auto& c : cases) {
        const Local l = local_at(c.seconds);
        EXPECT_EQ(l.offset, c.offset) << c.seconds;
        EXPECT_EQ(l.isdst, c.isdst) << c.seconds;
        EXPECT_EQ(l.abbrev, c.abbrev) << c.seconds;
    }
}

TEST_F(UtcZoneFile, TruncatedFilesAreRefused) {
    const std::string full = sample_zone().bytes();
    for (std::size_t length = 0; length < full.size(); ++length)
        expect_refused(write("cut" + std::to_string(length), full.substr(0, length)));
    expect_sample_zone(write("whole", full));
}

TEST_F(UtcZoneFile, CountsAreHeldToTheirLimits) {
    // Each file has room for its counts, so only the limit decides.
    struct {
        const char* name;
        std::uint32_t times, types, chars, stds;
        bool accepted;
    } const cases[] = {
        {"no_types", 0, 0, 0, 0, false},
        {"types_10", 0, 10, 0, 0, true},
        {"types_11", 0, 11, 0, 0, false},
        {"times_370", 370, 1, 0, 0, true},
        {"times_371", 371, 1, 0, 0, false},
        {"times_huge", 0x80000000U, 1, 0, 0, false},
        {"chars_100", 0, 1, 100, 0, true},
        {"chars_101", 0, 1, 101, 0, false},
        {"stds_equal", 0, 3, 0, 3, true},
        {"stds_other", 0, 3, 0, 2, false},
    };
    for (const auto& c : cases) {
        ZoneFileBuilder b;
        b.time_count = c.times;
        b.type_count = c.types;
        b.char_count = c.chars;
        b.std_count = c.stds;
        b.data.assign(3740 - 44, '\0');
        const std::string path = write(c.name, b.bytes());
        if (c.accepted) {
            ScopedTz tz(path.c_str());
            EXPECT_EQ(local_at(0).offset, 0) << c.name;
            EXPECT_NE(local_at(0).abbrev, path.substr(0, 100)) << c.name;
        } else {
            expect_refused(path);
        }
    }
}

TEST_F(UtcZoneFile, OnlyTheFirst3740BytesAreRead) {
    // Data that fits the read limit is taken even from a longer file, as the
    // system's files carry more (later-version) data after it.
    ZoneFileBuilder fits = sample_zone();
    fits.data.append(8000, '\x7f');
    expect_sample_zone(write("long_fits", fits.bytes()));

    // 370 transitions and 300 leap records end past byte 3740 of this
    // 10000-byte file: refused, not read from beyond what was read.
    ZoneFileBuilder over;
    over.time_count = 370;
    over.type_count = 1;
    over.leap_count = 300;
    over.data.assign(10000, '\0');
    expect_refused(write("long_over", over.bytes()));
    over.leap_count = 230;  // 44 + 1850 + 6 + 1840 = 3740 bytes exactly
    ScopedTz tz(write("long_exact", over.bytes()).c_str());
    EXPECT_EQ(local_at(0).offset, 0);
    EXPECT_EQ(local_at(0).abbrev, "");
}

TEST_F(UtcZoneFile, BadValuesInTheDataAreRefused) {
    struct {
        const char* name;
        std::size_t at;
        char value;
        bool accepted;
    } const cases[] = {
        {"index_at_limit", kTypeIndexAt, 2, false},
        {"index_last", kTypeIndexAt, 1, true},
        {"dst_flag_2", kFirstTypeAt + 4, 2, false},
        {"abbrev_past_chars", kFirstTypeAt + 5, 9, false},
        {"abbrev_at_end", kFirstTypeAt + 5, 8, true},  // the added NUL: an empty name
        {"std_indicator_2", kStdIndicatorsAt, 2, false},
        {"std_indicator_1", kStdIndicatorsAt, 1, true},
    };
    for (const auto& c : cases) {
        ZoneFileBuilder b = sample_zone();
        b.data[c.at] = c.value;
        const std::string path = write(c.name, b.bytes());
        if (c.accepted)
            expect_sample_zone(path);
        else
            expect_refused(path);
    }
}

TEST_F(UtcZoneFile, AbbreviationsStayInsideTheirCharacters) {
    // The characters carry no NUL of their own; the reader adds one.
    ZoneFileBuilder b = sample_zone();
    b.data.replace(kCharsAt, 8, "DDDDSSSS");
    b.data[kFirstTypeAt + 6 + 5] = 4;
    ScopedTz tz(write("no_nul", b.bytes()).c_str());
    EXPECT_EQ(local_at(1050000000).abbrev, "SSSS");
    EXPECT_EQ(local_at(1100000000).abbrev, "DDDDSSSS");
}

TEST_F(UtcZoneFile, LeapRecordsAreSkipped) {
    // The standard/wall indicators follow the leap-second records; reading
    // them at the wrong place would find the 0x02 filler and refuse the file.
    ZoneFileBuilder b = sample_zone();
    b.leap_count = 2;
    b.data.insert(kStdIndicatorsAt, std::string(16, '\x02'));
    expect_sample_zone(write("leaps", b.bytes()));
}

TEST_F(UtcZoneFile, MissingAndUnreadableFiles) {
    expect_refused((dir_ / "absent").string());
    expect_refused(dir_.string());  // a directory
    const std::string path = write("unreadable", sample_zone().bytes());
    std::filesystem::permissions(path, std::filesystem::perms::none);
    if (geteuid() != 0) expect_refused(path);
}

}  // namespace
