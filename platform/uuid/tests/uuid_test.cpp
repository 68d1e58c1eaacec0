// UUID text form, parsing, variant checks and creation order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kv_uuid.h"
#include "kv_uuid_clock.h"

namespace {

TEST(UuidText, FormatsAndParsesBack) {
    kv_uuid_t u{0x0102a3b4, 0xc5d6, 0x17e8, 0x89, 0x0a, {0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01}};
    // Starting from a non-zero status proves that success is actually reported.
    unsigned long st = 1;
    char* text = nullptr;
    kv_uuid_to_string(&u, &text, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_STREQ(text, "0102a3b4-c5d6-17e8-890a-bbccddeeff01");
    kv_uuid_t back{};
    kv_uuid_from_string(text, &back, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(memcmp(&u, &back, sizeof u), 0);
    // Upper-case digits must parse to the same bytes, although the text form is written in lower
    // case.
    kv_uuid_from_string("0102A3B4-C5D6-17E8-890A-BBCCDDEEFF01", &back, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(memcmp(&u, &back, sizeof u), 0);
    kv_uuid_string_free(&text, &st);
    EXPECT_EQ(text, nullptr);
}

// The failing rows cover a text one character short, a non-hexadecimal digit, a leading sign, a
// variant byte of 0xe9 and a wrong separator in the dotted form.
TEST(UuidText, ParsingTable) {
    struct Case {
        const char* text;
        unsigned long status;
    } cases[] = {
        {"", 0},
        {"00000000-0000-0000-0000-000000000000", 0},
        {"0102a3b4-c5d6-17e8-890a-bbccddeeff0", kv_uuid_s_invalid_string},
        {"0102a3b4-c5d6-17e8-890a-bbccddeeff0g", kv_uuid_s_invalid_string},
        {"+102a3b4-c5d6-17e8-890a-bbccddeeff01", kv_uuid_s_invalid_string},
        {"0102a3b4-c5d6-17e8-e90a-bbccddeeff01", kv_uuid_s_bad_version},
        {"0102a3b4c5d6.89.0a.bb.cc.dd.ee.ff.01", 0},
        {"0102a3b4c5d6.89.0a.bb.cc.dd.ee.ff-01", kv_uuid_s_invalid_string},
    };
    for (const Case& c : cases) {
        // The sevens make any partial write visible when a failed parse is compared with the copy.
        kv_uuid_t u{7, 7, 7, 7, 7, {7, 7, 7, 7, 7, 7}};
        const kv_uuid_t before = u;
        unsigned long st = 99;
        kv_uuid_from_string(c.text, &u, &st);
        EXPECT_EQ(st, c.status) << c.text;
        if (st != 0) {
            EXPECT_EQ(memcmp(&u, &before, sizeof u), 0) << c.text;
        }
    }
    kv_uuid_t old{};
    unsigned long st = 0;
    kv_uuid_from_string("0102a3b4c5d6.89.0a.bb.cc.dd.ee.ff.01", &old, &st);
    EXPECT_EQ(old.time_low, 0x0102a3b4u);
    EXPECT_EQ(old.time_mid, 0xc5d6u);
    // The dotted text has no digits for this field, so it must stay zero.
    EXPECT_EQ(old.time_hi_and_version, 0u);
    EXPECT_EQ(old.clock_seq_hi_and_reserved, 0x89u);
    EXPECT_EQ(old.node[5], 0x01u);
}

TEST(UuidCheck, VariantRule) {
    unsigned long st = 0;
    char* text = nullptr;
    // The top three bits are 000, 100 and 110 here; only 111, tried below with 0xE0, is refused.
    for (uint8_t variant : {0x00, 0x80, 0xC0}) {
        kv_uuid_t u{1, 2, 3, variant, 5, {6}};
        kv_uuid_to_string(&u, &text, &st);
        EXPECT_EQ(st, 0u);
        kv_uuid_string_free(&text, &st);
    }
    kv_uuid_t bad{1, 2, 3, 0xE0, 5, {6}};
    kv_uuid_to_string(&bad, &text, &st);
    EXPECT_EQ(st, kv_uuid_s_bad_version);
    // The loop's last free left text null, so this shows that the failed call did not touch it.
    EXPECT_EQ(text, nullptr);
    // The result is ignored because even an identifier compared with itself gives 0 when its
    // variant is refused.
    kv_uuid_equal(&bad, &bad, &st);
    EXPECT_EQ(st, kv_uuid_s_bad_version);
}

TEST(UuidCompare, NullsNilAndHash) {
    unsigned long st = 0;
    kv_uuid_t nil = uuid_g_nil_uuid;
    kv_uuid_t one{1, 0, 0, 0x80, 0, {0}};
    EXPECT_EQ(kv_uuid_compare(nullptr, nullptr, &st), 0);
    // Null stands for nil here: it is below a real identifier and equal to an explicit nil.
    EXPECT_EQ(kv_uuid_compare(nullptr, &one, &st), -1);
    EXPECT_EQ(kv_uuid_compare(nullptr, &nil, &st), 0);
    EXPECT_EQ(kv_uuid_compare(&one, &nil, &st), 1);
    EXPECT_EQ(kv_uuid_hash(&nil, &st), 0u);
    EXPECT_TRUE(kv_uuid_is_nil(&nil, &st));
}

TEST(UuidCreate, DistinctVersionOneIdentifiers) {
    unsigned long st = 0;
    kv_uuid_t a{}, b{};
    kv_uuid_create(&a, &st);
    if (st == kv_uuid_s_no_address) GTEST_SKIP() << "host has no hardware address";
    ASSERT_EQ(st, 0u);
    kv_uuid_create(&b, &st);
    ASSERT_EQ(st, 0u);
    // Holds even if both calls read the same time, since the second then gets a higher timestamp
    // or another clock sequence.
    EXPECT_FALSE(kv_uuid_equal(&a, &b, &st));
    EXPECT_EQ(a.time_hi_and_version & 0xF000, 0x1000);
    EXPECT_EQ(a.clock_seq_hi_and_reserved & 0xC0, 0x80);
    // Both carry the host address found by the first call.
    EXPECT_EQ(memcmp(a.node, b.node, 6), 0);
}

// The module's clock held at one reading, for the cases the clock decides.
class HeldClock : public ::testing::Test {
protected:
    // Static because the module's clock is a plain function pointer and cannot carry a fixture
    // object.
    static uint64_t reading;
    static uint64_t held() { return reading; }
    void SetUp() override {
        saved_ = kvuuid::g_clock;
        kvuuid::g_clock = held;
        unsigned long st = 0;
        kv_uuid_t probe{};
        // This sets up the module's state and looks up the address, so a host without one skips
        // here before the test body runs. TearDown still restores the clock after a skip.
        kv_uuid_create(&probe, &st);
        if (st == kv_uuid_s_no_address) GTEST_SKIP() << "host has no hardware address";
    }
    void TearDown() override { kvuuid::g_clock = saved_; }
    // Undoes the packing in kv_uuid_create; the mask removes the version digit.
    static uint64_t timestamp(const kv_uuid_t& u) {
        return (static_cast<uint64_t>(u.time_hi_and_version & 0x0FFF) << 48) |
               (static_cast<uint64_t>(u.time_mid) << 32) | u.time_low;
    }
    // The mask removes the two variant bits, leaving the 14-bit sequence.
    static unsigned sequence(const kv_uuid_t& u) {
        return (static_cast<unsigned>(u.clock_seq_hi_and_reserved & 0x3F) << 8) | u.clock_seq_low;
    }
    uint64_t (*saved_)() = nullptr;
};
uint64_t HeldClock::reading = 0;

TEST_F(HeldClock, TenIdentifiersShareAReadingThenTheSequenceMoves) {
    // A reading of its own, later than any the module saw.
    reading = saved_() + 100000000ULL;
    unsigned long st = 0;
    kv_uuid_t u[11];
    for (kv_uuid_t& one : u) {
        kv_uuid_create(&one, &st);
        ASSERT_EQ(st, 0u);
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(timestamp(u[i]), reading + static_cast<uint64_t>(i)) << i;
        EXPECT_EQ(sequence(u[i]), sequence(u[0])) << i;
    }
    // The eleventh falls back to the bare reading, and the moved sequence is what keeps it apart
    // from the first.
    EXPECT_EQ(timestamp(u[10]), reading);
    EXPECT_EQ(sequence(u[10]), (sequence(u[0]) + 1) & 0x3FFF);
}

TEST_F(HeldClock, AClockSteppingBackChangesTheSequence) {
    // Twenty seconds ahead, so the reading is also beyond the one the previous test left in the
    // module.
    reading = saved_() + 200000000ULL;
    unsigned long st = 0;
    kv_uuid_t before{}, after{};
    kv_uuid_create(&before, &st);
    // A step of 100 microseconds back; the identifier must carry the earlier time as it is, with
    // the sequence one higher.
    reading -= 1000;
    kv_uuid_create(&after, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(timestamp(after), reading);
    EXPECT_EQ(sequence(after), (sequence(before) + 1) & 0x3FFF);
}

// On a host whose only interface is the loopback one, the address comes from
// the address file below the installation root.
TEST(UuidAddress, FileBelowTheInstallationRoot) {
    // Tries the same unshare options the cases use, so a host that forbids them skips instead of
    // failing.
    if (std::system("unshare --user --map-root-user --net true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no network namespaces here";
    char root[] = "/tmp/uuidrootXXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const std::string etc = std::string(root) + "/etc";
    ASSERT_EQ(mkdir(etc.c_str(), 0755), 0);
    // Seven bytes are too short and count as no address, while twelve bytes with bad digits count
    // as a malformed file. The zeros are the probe's own initial value, which a failed lookup
    // leaves alone.
    struct Case {
        const char* content;  // nullptr: no file
        const char* expected;
    } cases[] = {
        {"a0b1c2d3e4f5\n", "0 a0b1c2d3e4f5"},
        {"a0b1c2\n", "1460101e 000000000000"},
        {"a0b1c2d3e4zz\n", "1460101f 000000000000"},
        {nullptr, "1460101e 000000000000"},
    };
    for (const Case& c : cases) {
        const std::string file = etc + "/ieee_802_addr";
        unlink(file.c_str());
        if (c.content != nullptr) std::ofstream(file) << c.content;
        // The variable is set for this one command only. UUID_ADDRESS_PROBE is joined to the text
        // beside it, so it must be defined as a string literal.
        const std::string command = "KV_INSTALL_ROOT=" + std::string(root) +
                                    " unshare --user --map-root-user --net " UUID_ADDRESS_PROBE;
        FILE* out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        char line[128] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        // Closed before the assertion, so a failed read does not leave the pipe open.
        pclose(out);
        ASSERT_TRUE(read);
        line[strcspn(line, "\n")] = '\0';
        EXPECT_STREQ(line, c.expected) << (c.content ? c.content : "(no file)");
        unlink(file.c_str());
    }
    // The inner directory goes first, since rmdir needs an empty one.
    rmdir(etc.c_str());
    rmdir(root);
}

}  // namespace
