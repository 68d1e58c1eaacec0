// Audit sinks: 0600 files, one record per line.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kv/kv_audit.h"

namespace {

using ::testing::HasSubstr;

// Attaches sinks in a temporary audit directory, commits events and compares the JSON lines read
// back from the sink's file. The first test follows one sink from attach to detach and then tries
// calls that must be refused. The tests on QuotingSink share a ready sink and look closer at the
// text: how bytes are escaped, and whether one event leaves traces in the next. KV_AUDIT_DIR has
// to be set before a sink is attached, because the sink's path is formed from it then.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(AuditSink, RecordsAreAppendedOnePerLineToAPrivateFile) {
    char templ[] = "/tmp/kvauditXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    setenv("KV_AUDIT_DIR", templ, 1);
    unsigned long status = 1;
    kv_audit_sink_t* sink = DVAuditAttachSink2("stats.test", 0, 0, "UTF8", "inst", &status);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(status, 0u);
    const std::string path = std::string(templ) + "/stats.test.log";
    EXPECT_EQ(kv_audit_sink_path(sink), path);

    kv_audit_event_t* event = DVAuditEventStart(sink, 120, 0, &status);
    // The quote and the line break would end the string or the record early if they were written
    // as they are.
    DVAuditEventAddPerfInfo(event, "n\"ame", "line\nbreak", 3, "ms", 9, 3, 6, "average", &status);
    DVAuditEventSetNameValue(event, "dvtrc nameinapp", "[/app]", &status);
    KVLogEventCommit(event, 0, &status);
    EXPECT_EQ(status, 0u);
    event = KVLogEventStart(sink, 0, &status);
    // The length decides, not the terminating null: five bytes of "hello world" are recorded as
    // "hello".
    KVLogEventAddData(event, 5, "hello world", &status);
    KVLogEventCommit(event, 0, &status);

    // The sink is still attached, so this also shows that committed records do not wait for the
    // detach.
    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 2u);
    // Anchored at the start, so the time must be the first field, with milliseconds and the Z of
    // UTC.
    EXPECT_THAT(lines[0], ::testing::ContainsRegex("^\\{\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                                   "[0-9]{2}\\.[0-9]{3}Z\",\"sink\":"));
    EXPECT_THAT(lines[0], HasSubstr("\"sink\":\"stats.test\",\"instance\":\"inst\",\"event\":120"));
    EXPECT_THAT(lines[0], HasSubstr("\"name\":\"n\\\"ame\",\"description\":\"line\\u000abreak\",\"count\":3,"
                                    "\"units\":\"ms\",\"max\":9,\"min\":3,\"value\":6,\"aggregation\":\"average\""));
    EXPECT_THAT(lines[0], HasSubstr("\"data\":{\"dvtrc nameinapp\":\"[/app]\"}"));
    EXPECT_THAT(lines[1], HasSubstr("\"text\":\"hello\""));

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    DVAuditDetachSink(sink, &status);
    EXPECT_EQ(status, 0u);

    // Names that would leave the directory are refused; events need a sink.
    EXPECT_EQ(DVAuditAttachSink2("../escape", 0, 0, "UTF8", "inst", &status), nullptr);
    EXPECT_NE(status, 0u);
    // The null event this returns is the same thing the commit below is given; that commit must
    // report an error and not crash.
    EXPECT_EQ(DVAuditEventStart(nullptr, 120, 0, &status), nullptr);
    KVLogEventCommit(nullptr, 0, &status);
    EXPECT_NE(status, 0u);
    std::system((std::string("rm -rf '") + templ + "'").c_str());
}

}  // namespace

namespace {

// A sink in a fresh directory of its own, detached at the end.
class QuotingSink : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override {
        char templ[] = "/tmp/kvauditXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        setenv("KV_AUDIT_DIR", templ, 1);
        unsigned long status = 1;
        sink_ = DVAuditAttachSink2("quoting.test", 0, 0, "UTF8", "inst", &status);
        ASSERT_NE(sink_, nullptr);
        path_ = std::string(templ) + "/quoting.test.log";
    }
    void TearDown() override {
        unsigned long status = 1;
        // Null when SetUp stopped before the attach or the attach was refused.
        if (sink_ != nullptr) DVAuditDetachSink(sink_, &status);
    }
    kv_audit_sink_t* sink_ = nullptr;
    std::string path_;
};

// Cuts the text value out of a record with its quotes and escapes untouched: a line ending in
// ,"text":"a"} gives "a" with both quotes. It relies on text being the last field, and searches
// for the brace from the end so that one inside the text does not cut it short. The fallback has
// no leading quote, so it cannot equal an expected value.
std::string text_field(const std::string& line) {
    const std::string key = ",\"text\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "<no text>";
    const size_t end = line.rfind('}');
    return line.substr(at + key.size(), end - at - key.size());
}

TEST_F(QuotingSink, EveryByteThatBreaksALineOrAStringIsEscapedAndRunsAreCopiedWhole) {
    // Forty bytes are five whole groups of eight, with no tail left over.
    const std::string plain40(40, 'a');
    // A two-byte and a three-byte character; bytes above 0x7f must pass through unescaped.
    const std::string utf8 = "caf\xc3\xa9 \xe2\x82\xac";
    // The raw text is a std::string because it may hold a null byte, which a C string could not
    // carry.
    struct Case {
        std::string raw, quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {plain40, "\"" + plain40 + "\""},
        {utf8, "\"" + utf8 + "\""},
        {"\"", "\"\\\"\""},
        {"\\", "\"\\\\\""},
        {std::string(1, '\0'), "\"\\u0000\""},
        {"\x1f", "\"\\u001f\""},
        {"\x7f", "\"\\u007f\""},
        {" ~", "\" ~\""},
        {"\tstart", "\"\\u0009start\""},
        {"end\r\n", "\"end\\u000d\\u000a\""},
        {"\"\"\\\\", "\"\\\"\\\"\\\\\\\\\""},
        // The escape falls in the second or later eight bytes, or in the tail.
        {"abcdefgh\"ijklmnop", "\"abcdefgh\\\"ijklmnop\""},
        {plain40 + "\n" + plain40, "\"" + plain40 + "\\u000a" + plain40 + "\""},
        {"abcdefghij\x01", "\"abcdefghij\\u0001\""},
        {"abcdefg\x10", "\"abcdefg\\u0010\""},
    };
    // Every control character and DEL, each in the middle of a long run.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    static const char hex[] = "0123456789abcdef";
    // Runs through 0x00 to 0x1f, and the last step, 0x20, stands in for DEL, since a space is not
    // escaped.
    for (int c = 0; c < 0x21; ++c) {
        const int b = c == 0x20 ? 0x7f : c;
        const std::string code = std::string("\\u00") + hex[b >> 4] + hex[b & 0xf];
        // Ten bytes come first, so the escaped one is the third of the second group of eight, with
        // plain bytes on both sides.
        all.push_back({"0123456789" + std::string(1, static_cast<char>(b)) + "abcdefghijklmn",
                       "\"0123456789" + code + "abcdefghijklmn\""});
    }
    unsigned long status = 1;
    for (const Case& c : all) {
        kv_audit_event_t* event = KVLogEventStart(sink_, 0, &status);
        // Passed by size, so the text with a null byte arrives whole and the empty one is valid
        // too.
        KVLogEventAddData(event, c.raw.size(), c.raw.data(), &status);
        KVLogEventCommit(event, 0, &status);
        ASSERT_EQ(status, 0u);
    }
    const std::vector<std::string> lines = lines_of(path_);
    // A line break written unescaped would split a record and make this count too high. The check
    // must also stop the test, as the loop below indexes lines by case.
    ASSERT_EQ(lines.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(text_field(lines[i]), all[i].quoted) << "case " << i;
}

TEST_F(QuotingSink, AnEventKeepsNothingOfTheOneBeforeItAndNumbersAreWrittenWhole) {
    unsigned long status = 1;
    // The first event is given long values, a URL and a text, so that anything left behind would
    // show in the short ones after it.
    kv_audit_event_t* first = DVAuditEventStart(sink_, 7, 1, &status);
    DVAuditEventSetNameValue(first, "dvtrc target", "/protected/host-default/a/very/long/object/name", &status);
    DVAuditEventSetNameValue(first, "dvtrc permission", "Tr", &status);
    // The smallest 64-bit long, written as a subtraction because its magnitude does not fit a long
    // literal. With its sign it takes 20 characters.
    DVAuditEventSetNameVal(first, "dvtrc status", -9223372036854775807L - 1, &status);
    // The largest 32-bit unsigned value; treated as signed it would come out as -1.
    DVAuditAddResourceAccessHTTPURL(first, "https://host/a/very/long/url/of/the/request", "GET", 4294967295u, 0,
                                    0, &status);
    DVAuditEventAddText(first, &status, 16, "%s", "first text");
    KVLogEventCommit(first, 0, &status);
    kv_audit_event_t* second = DVAuditEventStart(sink_, 8, 0, &status);
    DVAuditEventSetNameVal(second, "dvtrc status", 0, &status);
    KVLogEventCommit(second, 0, &status);
    // This call records its number 12 as legacyaction and leaves event at 0; the 1 after it
    // becomes the outcome.
    kv_audit_event_t* third = KVAuditEventStart(sink_, 12, 1, &status);
    KVLogEventCommit(third, 0, &status);

    const std::vector<std::string> lines = lines_of(path_);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], HasSubstr(",\"event\":7,\"data\":{\"dvtrc target\":"
                                    "\"/protected/host-default/a/very/long/object/name\",\"dvtrc permission\":\"Tr\","
                                    "\"dvtrc status\":\"-9223372036854775808\",\"url\":"
                                    "\"https://host/a/very/long/url/of/the/request\",\"method\":\"GET\","
                                    "\"responsecode\":\"4294967295\"},\"text\":\"first text\"}"));
    // Matching to the end of the line proves that no field of the first event follows: the data
    // holds one pair and there is no text.
    EXPECT_THAT(lines[1], ::testing::EndsWith(",\"event\":8,\"data\":{\"dvtrc status\":\"0\"}}"));
    // No data object either, as nothing was set on this event.
    EXPECT_THAT(lines[2], ::testing::EndsWith(",\"event\":0,\"outcome\":1,\"legacyaction\":12}"));
}

}  // namespace
