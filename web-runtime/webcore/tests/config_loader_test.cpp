#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "config_test_support.h"
#include "webcore/kvw_config.h"
#include "ytadmin.h"
#include "zfc/ZUTF8String.h"

namespace {

using config_test::TempDir;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> to_vector(char** values) {
    std::vector<std::string> out;
    for (char** v = values; v != nullptr && *v != nullptr; ++v) out.emplace_back(*v);
    return out;
}

class ConfigLoader : public ::testing::Test {
protected:
    void SetUp() override {
        config_test::init_messages();
        ASSERT_FALSE(dir_.path().empty());
    }
    std::string file(const std::string& content) { return dir_.write("server.conf", content); }

    // Runs fn with standard error captured and returns what was written.
    template <typename Fn>
    static std::string stderr_of(Fn fn) {
        ::testing::internal::CaptureStderr();
        fn();
        std::fflush(stderr);
        return ::testing::internal::GetCapturedStderr();
    }

    void set_secret(const std::string& path, const char* stanza, const char* key, const char* value) {
        ytadmin_context* ctx = nullptr;
        ASSERT_EQ(ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx, nullptr), 1);
        EXPECT_EQ(ytadmin_cfg_setvalue(ctx, path.c_str(), stanza, key, value, nullptr), 1);
        ytadmin_context_delete(ctx, nullptr);
        ytadmin_free(ctx);
    }

    TempDir dir_;
};

TEST_F(ConfigLoader, LoadsEveryType) {
    const std::string path = file(
        "[server]\n"
        "name = web one # the first\n"
        "port = 443\n"
        "low-port = 0\n"
        "workers = -1\n"
        "big = -9000000000\n"
        "ssl = YeS\n"
        "host = a\nhost = b\nhost = c\n"
        "strict = 42  \n"
        "enabled = Disable\n"
        "utf = text\n"
        "[junction]\n"
        "x = 1\ny =\n");
    char* name = nullptr;
    char* name_or_null = nullptr;
    uint16_t port = 0, low_port = 7;
    int32_t workers = 0, enabled = 5;
    int64_t big = 0, strict = 0;
    unsigned char ssl = 0;
    char** hosts = nullptr;
    config_stanza_t junction = {};
    junction.reserved = &junction;  // the loader leaves it alone
    ZUTF8String_7_0_0 utf;
    config_item_t items[] = {
        {CONFIG_TYPE_STRING, "server", "name", &name, 0, 0},
        {CONFIG_TYPE_STRING_OR_NULL, "server", "name", &name_or_null, 0, 0},
        {CONFIG_TYPE_PORT, "server", "port", &port, 0, 0},
        {CONFIG_TYPE_PORT, "server", "low-port", &low_port, 0, 0},
        {CONFIG_TYPE_INT32, "server", "workers", &workers, 0, 0},
        {CONFIG_TYPE_INT64, "server", "big", &big, 0, 0},
        {CONFIG_TYPE_BOOL_BYTE, "server", "ssl", &ssl, 0, 0},
        {CONFIG_TYPE_LIST, "server", "host", &hosts, 0, 0},
        {CONFIG_TYPE_STANZA, "junction", nullptr, &junction, 0, 0},
        {CONFIG_TYPE_INT64_STRICT, "server", "strict", &strict, 0, 0},
        {CONFIG_TYPE_BOOL_INT, "server", "enabled", &enabled, 0, 0},
        {CONFIG_TYPE_UTF8_STRING, "server", "utf", &utf, 0, 0},
        {CONFIG_TYPE_STRING, "server", "port", nullptr, 0, 0},  // presence only
    };
    ASSERT_TRUE(config_item_load(path.c_str(), items, std::size(items)));
    EXPECT_STREQ(name, "web one");
    EXPECT_STREQ(name_or_null, "web one");
    EXPECT_EQ(port, 443);
    EXPECT_EQ(low_port, 0);
    EXPECT_EQ(workers, -1);
    EXPECT_EQ(big, -9000000000LL);
    EXPECT_EQ(ssl, 1);
    EXPECT_EQ(to_vector(hosts), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(strict, 42);
    EXPECT_EQ(enabled, 0);
    EXPECT_STREQ(utf.getChars(), "text");
    EXPECT_EQ(junction.reserved, &junction);
    ASSERT_EQ(junction.count, 2u);
    EXPECT_EQ(junction.next, junction.entries + 2);
    EXPECT_STREQ(junction.entries[0].name, "x");
    EXPECT_STREQ(junction.entries[0].value, "1");
    EXPECT_EQ(junction.entries[0].nameLength, 1u);
    EXPECT_STREQ(junction.entries[1].value, "");
    EXPECT_EQ(junction.entries[1].valueLength, 0u);
    free(name);
    free(name_or_null);
    kvw_release_entry_data(hosts);
    for (uint32_t i = 0; i < junction.count; ++i) {
        free(junction.entries[i].name);
        free(junction.entries[i].value);
    }
    free(junction.entries);
}

TEST_F(ConfigLoader, LiteralLoadKeepsTheNote) {
    const std::string path = file("[s]\npattern = a#b # c\n");
    char* plain = nullptr;
    char* literal = nullptr;
    config_item_t a = {CONFIG_TYPE_STRING, "s", "pattern", &plain, 0, 0};
    config_item_t b = {CONFIG_TYPE_STRING, "s", "pattern", &literal, 0, 0};
    ASSERT_TRUE(config_item_load(path.c_str(), &a, 1));
    ASSERT_TRUE(config_item_load_literal(path.c_str(), &b, 1));
    EXPECT_STREQ(plain, "a");
    EXPECT_STREQ(literal, "a#b # c");
    free(plain);
    free(literal);
}

TEST_F(ConfigLoader, RepeatedKeyGivesOnlyTheFirstRun) {
    const std::string path = file("[s]\nk = 1\nother = x\nk = 2\n");
    char** list = nullptr;
    char* first = nullptr;
    config_item_t items[] = {{CONFIG_TYPE_LIST, "s", "k", &list, 0, 0},
                             {CONFIG_TYPE_STRING, "s", "k", &first, 0, 0}};
    ASSERT_TRUE(config_item_load(path.c_str(), items, 2));
    EXPECT_EQ(to_vector(list), std::vector<std::string>{"1"});
    EXPECT_STREQ(first, "1");
    kvw_release_entry_data(list);
    free(first);
}

TEST_F(ConfigLoader, StanzaListAfterAnotherItemOfTheSameStanza) {
    // The first item walks to the end of the stanza looking for its key; the
    // stanza list that follows must still get every entry.
    const std::string path = file("[s]\na = 1\nb = 2\n");
    config_stanza_t list = {};
    config_item_t items[] = {{CONFIG_TYPE_STRING, "s", "absent", nullptr, 1, 1},
                             {CONFIG_TYPE_STANZA, "s", nullptr, &list, 0, 0}};
    ASSERT_TRUE(config_item_load(path.c_str(), items, 2));
    ASSERT_EQ(list.count, 2u);
    EXPECT_STREQ(list.entries[1].name, "b");
    for (uint32_t i = 0; i < list.count; ++i) {
        free(list.entries[i].name);
        free(list.entries[i].value);
    }
    free(list.entries);
}

TEST_F(ConfigLoader, OptionalItemsMissingGetTheirEmptyValueUnlessKept) {
    const std::string path = file("[other]\nk = v\n");
    char* text = reinterpret_cast<char*>(1);
    uint16_t port = 9;
    int32_t number = 9, flag = 9;
    int64_t wide = 9, strict = 9;
    unsigned char byte = 9;
    char** list = nullptr;
    ZUTF8String_7_0_0 utf = "old";
    char* kept = const_cast<char*>("kept");
    config_stanza_t stanza = {};
    stanza.count = 77;
    config_item_t items[] = {
        {CONFIG_TYPE_STRING, "s", "a", &text, 1, 0},
        {CONFIG_TYPE_PORT, "s", "b", &port, 1, 0},
        {CONFIG_TYPE_INT32, "s", "c", &number, 1, 0},
        {CONFIG_TYPE_INT64, "s", "d", &wide, 1, 0},
        {CONFIG_TYPE_BOOL_BYTE, "s", "e", &byte, 1, 0},
        {CONFIG_TYPE_LIST, "s", "f", &list, 1, 0},
        {CONFIG_TYPE_STANZA, "s", nullptr, &stanza, 1, 0},
        {CONFIG_TYPE_UTF8_STRING, "s", "g", &utf, 1, 0},
        {CONFIG_TYPE_BOOL_INT, "s", "h", &flag, 1, 0},
        {CONFIG_TYPE_INT64_STRICT, "s", "i", &strict, 1, 0},
        {CONFIG_TYPE_STRING, "s", "j", &kept, 1, 1},
        {CONFIG_TYPE_PROTECTED, "s", "pw", &kept, 1, 1},
    };
    ASSERT_TRUE(config_item_load(path.c_str(), items, std::size(items)));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(wide, 0);
    EXPECT_EQ(byte, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(stanza.count, 77u);  // a missing stanza never touches its target
    EXPECT_STREQ(utf.getChars(), "");
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(strict, 0);
    EXPECT_STREQ(kept, "kept");
    kvw_release_entry_data(list);
}

TEST_F(ConfigLoader, EveryMissingRequiredItemIsReportedBeforeFailing) {
    const std::string path = file("[s]\npresent = 1\nempty =\n");
    char* secret = const_cast<char*>("untouched");
    int32_t present = 0;
    set_secret(path, "s", "pw", "s3cret");
    config_item_t items[] = {
        {CONFIG_TYPE_STRING, "s", "missing-key", nullptr, 0, 0},
        {CONFIG_TYPE_INT32, "s", "present", &present, 0, 0},
        {CONFIG_TYPE_STRING, "s", "empty", nullptr, 0, 0},
        {CONFIG_TYPE_STANZA, "no-such-stanza", nullptr, nullptr, 0, 0},
        {CONFIG_TYPE_STRING, "gone", "k", nullptr, 0, 0},
        {CONFIG_TYPE_PROTECTED, "s", "pw", &secret, 0, 0},
    };
    bool loaded = true;
    const std::string err = stderr_of([&] { loaded = config_item_load(path.c_str(), items, std::size(items)); });
    EXPECT_FALSE(loaded);
    EXPECT_EQ(present, 1);  // later items are still loaded
    EXPECT_THAT(err, HasSubstr("Configuration item missing (s, missing-key)"));
    EXPECT_THAT(err, HasSubstr("Configuration item missing (s, empty)"));
    EXPECT_THAT(err, HasSubstr("Configuration stanza missing (no-such-stanza)"));
    EXPECT_THAT(err, HasSubstr("Configuration item missing (gone, k)"));
    // Protected items wait for a clean first pass.
    EXPECT_STREQ(secret, "untouched");
}

TEST_F(ConfigLoader, ProtectedItemsComeFromTheSecretsStore) {
    const std::string path = file("[ldap]\nhost = h\n# the password is not here\n");
    set_secret(path, "ldap", "bind-pwd", "pa#ss word");
    char* pw = nullptr;
    char* absent = reinterpret_cast<char*>(1);
    config_item_t items[] = {
        {CONFIG_TYPE_PROTECTED, "ldap", "bind-pwd", &pw, 0, 0},
        {CONFIG_TYPE_STRING, "ldap", "host", nullptr, 0, 0},
        {CONFIG_TYPE_PROTECTED, "ldap", "other-pwd", &absent, 1, 0},
    };
    ASSERT_TRUE(config_item_load(path.c_str(), items, std::size(items)));
    EXPECT_STREQ(pw, "pa#ss word");
    EXPECT_EQ(absent, nullptr);
    free(pw);
}

TEST_F(ConfigLoader, FirstMissingProtectedItemEndsTheLoad) {
    const std::string path = file("[ldap]\nhost = h\n");
    set_secret(path, "ldap", "second", "there");
    char* first = reinterpret_cast<char*>(1);
    char* second = const_cast<char*>("untouched");
    config_item_t items[] = {
        {CONFIG_TYPE_PROTECTED, "ldap", "first", &first, 0, 0},
        {CONFIG_TYPE_PROTECTED, "ldap", "second", &second, 0, 0},
    };
    bool loaded = true;
    const std::string err = stderr_of([&] { loaded = config_item_load(path.c_str(), items, 2); });
    EXPECT_FALSE(loaded);
    EXPECT_THAT(err, HasSubstr("QNFYT0156E"));
    EXPECT_THAT(err, HasSubstr("Configuration item missing (ldap, first)"));
    EXPECT_STREQ(second, "untouched");
}

// The file's name and the system's reason: the reader's own code (10, "the
// open failed") tells an administrator nothing the message does not say.
TEST_F(ConfigLoader, MissingFileIsReportedWithTheSystemsReason) {
    config_item_t item = {CONFIG_TYPE_STRING, "s", "k", nullptr, 1, 0};
    const std::string missing = dir_.path() + "/missing.conf";
    bool loaded = true;
    const std::string err = stderr_of([&] { loaded = config_item_load(missing.c_str(), &item, 1); });
    EXPECT_FALSE(loaded);
    EXPECT_THAT(err, HasSubstr("Could not open configuration file (" + missing + ", 2 (No such file or directory))"));
    // Bad open flags reach the reader unchanged.
    const std::string path = file("[s]\nk = v\n");
    EXPECT_FALSE(stderr_of([&] { loaded = loadConfig(path.c_str(), &item, 1, 2); }).empty());
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(loadConfig(path.c_str(), nullptr, 0, 1));
}

struct BadValue {
    uint32_t type;
    const char* value;
};

void PrintTo(const BadValue& v, std::ostream* os) { *os << "type " << v.type << " \"" << v.value << "\""; }

class ConfigLoaderBadValue : public ConfigLoader, public ::testing::WithParamInterface<BadValue> {};

// A malformed or out-of-range value ends the process with status 1 after the
// fatal report naming the stanza, key and whole value.
TEST_P(ConfigLoaderBadValue, EndsTheProcessWithTheFatalReport) {
    const BadValue c = GetParam();
    const std::string path = file(std::string("[server]\nsetting = ") + c.value + "\n");
    int64_t target = 0;  // wide enough for every numeric type
    config_item_t item = {c.type, "server", "setting", &target, 0, 0};
    std::string expected = std::string("QNFWA0306E.*Error in configuration file: \\[server\\] setting = ");
    for (const char* p = c.value; *p != '\0'; ++p) {
        if (std::strchr("+.*?()[]{}|\\^$", *p) != nullptr) expected += '\\';
        expected += *p;
    }
    EXPECT_EXIT(config_item_load(path.c_str(), &item, 1), ExitedWithCode(1), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ConfigLoaderBadValue,
    ::testing::Values(BadValue{CONFIG_TYPE_INT32, "12ab"}, BadValue{CONFIG_TYPE_INT32, "2147483648"},
                      BadValue{CONFIG_TYPE_INT32, "-2147483649"}, BadValue{CONFIG_TYPE_PORT, "65536"},
                      BadValue{CONFIG_TYPE_PORT, "65537"}, BadValue{CONFIG_TYPE_PORT, "-1"},
                      BadValue{CONFIG_TYPE_PORT, "80 http"}, BadValue{CONFIG_TYPE_INT64, "99999999999999999999"},
                      BadValue{CONFIG_TYPE_INT64, "0x10"}, BadValue{CONFIG_TYPE_INT64_STRICT, "5k"},
                      BadValue{CONFIG_TYPE_INT64_STRICT, "-99999999999999999999"},
                      BadValue{CONFIG_TYPE_INT64_STRICT, "1 2"}, BadValue{CONFIG_TYPE_BOOL_BYTE, "on"},
                      BadValue{CONFIG_TYPE_BOOL_INT, "off"}, BadValue{CONFIG_TYPE_BOOL_INT, "yess"}),
    [](const ::testing::TestParamInfo<BadValue>& info) {
        std::string name = "type" + std::to_string(info.param.type) + "_";
        for (const char* p = info.param.value; *p != '\0'; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

TEST_F(ConfigLoader, EdgeValuesInRangeAreKept) {
    const std::string path = file("[s]\nport = 65535\nlow = -2147483648\nhigh = 2147483647\n");
    uint16_t port = 0;
    int32_t low = 0, high = 0;
    config_item_t items[] = {{CONFIG_TYPE_PORT, "s", "port", &port, 0, 0},
                             {CONFIG_TYPE_INT32, "s", "low", &low, 0, 0},
                             {CONFIG_TYPE_INT32, "s", "high", &high, 0, 0}};
    ASSERT_TRUE(config_item_load(path.c_str(), items, 3));
    EXPECT_EQ(port, 65535);
    EXPECT_EQ(low, INT32_MIN);
    EXPECT_EQ(high, INT32_MAX);
}

TEST(ConfigParse, BooleanWords) {
    const struct {
        const char* word;
        int value;
        int ok;
    } cases[] = {
        {"yes", 1, 1}, {"Y", 1, 1}, {"TRUE", 1, 1}, {"t", 1, 1}, {"Enable", 1, 1}, {"1", 1, 1},
        {"no", 0, 1}, {"N", 0, 1}, {"False", 0, 1}, {"f", 0, 1}, {"DISABLE", 0, 1}, {"0", 0, 1},
        {"on", 0, 0}, {"off", 0, 0}, {"", 0, 0}, {"yes ", 0, 0}, {"2", 0, 0}, {"truee", 0, 0},
    };
    for (const auto& c : cases) {
        int ok = -1;
        EXPECT_EQ(config_item_parse_bool_2(c.word, &ok), c.value) << c.word;
        EXPECT_EQ(ok, c.ok) << c.word;
        EXPECT_EQ(config_item_parse_bool(c.word), c.value) << c.word;
    }
}

TEST(ConfigParse, DecimalNumbers) {
    const struct {
        const char* text;
        int64_t value;
        int ok;
    } cases[] = {
        {"0", 0, 1}, {"-17", -17, 1}, {"+5", 5, 1}, {"9223372036854775807", INT64_MAX, 1},
        {"12ab", 12, 0}, {"12 ", 12, 0}, {"", 0, 0}, {"abc", 0, 0}, {"9223372036854775808", 0, 0},
    };
    for (const auto& c : cases) {
        int ok = -1;
        const int64_t value = config_item_parse_long(c.text, &ok);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(ConfigLoader, EntryAndStanzaLoaders) {
    const std::string path = file(
        "[junction]\nk = plain\n"
        "[junction:web1]\nk = one\nk = two # note\nsep = a#b\n"
        "[empty]\n");
    char** values = reinterpret_cast<char**>(1);
    ASSERT_TRUE(kvw_load_entry(path.c_str(), "junction", "web1", "k", &values, 0));
    EXPECT_EQ(to_vector(values), (std::vector<std::string>{"one", "two"}));
    kvw_release_entry_data(values);
    ASSERT_TRUE(kvw_load_entry(path.c_str(), "junction", "web1", "k", &values, KVW_LOAD_LITERAL));
    EXPECT_EQ(to_vector(values), (std::vector<std::string>{"one", "two # note"}));
    kvw_release_entry_data(values);
    ASSERT_TRUE(kvw_load_entry(path.c_str(), "junction", nullptr, "k", &values, 0));
    EXPECT_EQ(to_vector(values), std::vector<std::string>{"plain"});
    kvw_release_entry_data(values);

    // A missing key is quietly false; a missing file is reported.
    bool found = true;
    std::string err = stderr_of([&] { found = kvw_load_entry(path.c_str(), "junction", nullptr, "nokey", &values, 0); });
    EXPECT_FALSE(found);
    EXPECT_EQ(values, nullptr);
    EXPECT_THAT(err, Not(HasSubstr("QNFYT0156E")));
    const std::string missing = dir_.path() + "/none.conf";
    err = stderr_of([&] { found = kvw_load_entry(missing.c_str(), "junction", nullptr, "k", &values, 0); });
    EXPECT_FALSE(found);
    EXPECT_THAT(err, HasSubstr("QNFYT0154E"));

    kvw_stanza_pair_t* pairs = nullptr;
    ASSERT_TRUE(kvw_load_stanza(path.c_str(), "junction", "web1", &pairs));
    ASSERT_STREQ(pairs[0].name, "k");
    EXPECT_STREQ(pairs[1].value, "two");
    EXPECT_STREQ(pairs[2].name, "sep");
    EXPECT_STREQ(pairs[2].value, "a");
    EXPECT_EQ(pairs[3].name, nullptr);
    EXPECT_EQ(pairs[3].value, nullptr);
    kvw_release_stanza_data(pairs);
    ASSERT_TRUE(kvw_load_stanza(path.c_str(), "empty", nullptr, &pairs));
    EXPECT_EQ(pairs[0].name, nullptr);
    kvw_release_stanza_data(pairs);
    err = stderr_of([&] { found = kvw_load_stanza(path.c_str(), "junction", "web2", &pairs); });
    EXPECT_FALSE(found);
    EXPECT_EQ(pairs, nullptr);
    EXPECT_THAT(err, HasSubstr("Configuration stanza missing (junction:web2)"));
    kvw_release_stanza_data(nullptr);
    kvw_release_entry_data(nullptr);
}

}  // namespace
