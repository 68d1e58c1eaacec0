// Comma-separated records: the reader's quoting rules, absent and empty
// fields, line counts, the writer's quoting, and copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tarnel/csv_record.h"

namespace {

using Fields = std::vector<std::optional<std::string>>;

struct Read {
    Fields fields;
    size_t lines;
};

FILE* stream_of(const std::string& text) {
    return fmemopen(const_cast<char*>(text.data()), text.size(), "r");
}

std::vector<Read> read_all(const std::string& text) {
    std::vector<Read> out;
    if (text.empty()) return out;
    FILE* in = stream_of(text);
    while (CsvRecord* r = CsvRecordRead(in)) {
        Read one{{}, CsvRecordLines(r)};
        for (size_t i = 0; i < CsvRecordFields(r); ++i) {
            const char* f = CsvRecordFieldEx(r, i);
            one.fields.push_back(f != nullptr ? std::optional<std::string>(f) : std::nullopt);
        }
        EXPECT_EQ(CsvRecordFieldEx(r, CsvRecordFields(r)), nullptr);
        EXPECT_STREQ(CsvRecordField(r, CsvRecordFields(r)), "");
        out.push_back(one);
        CsvRecordDestroy(r);
    }
    std::fclose(in);
    return out;
}

TEST(CsvRecords, TheReaderSplitsFieldsAsTheQuotingRulesSay) {
    const auto absent = std::nullopt;
    struct Case {
        const char* name;
        std::string text;
        std::vector<Read> records;
    };
    const std::vector<Case> cases = {
        {"quoted comma", "a,\"b,c\",d\n", {{{"a", "b,c", "d"}, 1}}},
        {"doubled quote", "\"x\"\"y\"\n", {{{"x\"y"}, 1}}},
        {"text after a closing quote is dropped", "\"ab\"cd,e\n", {{{"ab", "e"}, 1}}},
        {"empty unquoted field is absent", "a,,b\n", {{{"a", absent, "b"}, 1}}},
        {"empty quoted field is present", "a,\"\",b\n", {{{"a", "", "b"}, 1}}},
        {"quote inside an unquoted field", "a\"b,c\n", {{{"a\"b", "c"}, 1}}},
        {"quoted field over two lines", "\"one\ntwo\",x\n", {{{"one\ntwo", "x"}, 2}}},
        {"no final line feed", "a,b\nc", {{{"a", "b"}, 1}, {{"c"}, 0}}},
        {"empty line", "a\n\nb\n", {{{"a"}, 1}, {{absent}, 1}, {{"b"}, 1}}},
        {"trailing comma", "a,\n", {{{"a", absent}, 1}}},
        {"carriage return kept unquoted", "a,b\r\n", {{{"a", "b\r"}, 1}}},
        {"carriage return dropped after quotes", "a,\"b\"\r\n", {{{"a", "b"}, 1}}},
        {"unterminated quote ends at the input's end", "\"abc", {{{"abc"}, 0}}},
        {"long field grows the buffer", std::string(1000, 'z') + ",y\n", {{{std::string(1000, 'z'), "y"}, 1}}},
    };
    for (const Case& c : cases) {
        const std::vector<Read> got = read_all(c.text);
        ASSERT_EQ(got.size(), c.records.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].fields, c.records[i].fields) << c.name << " record " << i;
            EXPECT_EQ(got[i].lines, c.records[i].lines) << c.name << " record " << i;
        }
    }
    // Many fields grow the offsets past their first sixteen.
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += (i > 0 ? "," : "") + std::to_string(i);
    const std::vector<Read> got = read_all(wide + "\n");
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].fields.size(), 40u);
    EXPECT_EQ(got[0].fields[39], "39");
}

TEST(CsvRecords, NothingToReadGivesNull) {
    EXPECT_EQ(CsvRecordRead(nullptr), nullptr);
    FILE* in = stream_of("x");
    CsvRecord* r = CsvRecordRead(in);
    ASSERT_NE(r, nullptr);
    CsvRecordDestroy(r);
    EXPECT_EQ(CsvRecordRead(in), nullptr);
    std::fclose(in);
}

std::string written(const std::string& input) {
    FILE* in = stream_of(input);
    CsvRecord* r = CsvRecordRead(in);
    std::fclose(in);
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    CsvRecordWrite(out, r);
    std::fclose(out);
    CsvRecordDestroy(r);
    std::string text(data, size);
    free(data);
    return text;
}

TEST(CsvRecords, TheWriterQuotesWhatTheReaderNeedsQuoted) {
    const std::pair<const char*, const char*> cases[] = {
        {"a,,b\n", "a,\"\",b\n"},
        {"a,\"b,c\",d\n", "a,\"b,c\",d\n"},
        {"\"x\"\"y\"\n", "\"x\"\"y\"\n"},
        {"\"l1\nl2\"\n", "\"l1\nl2\"\n"},
        {"a,b\r\n", "a,\"b\r\"\n"},
        {"plain,text\n", "plain,text\n"},
    };
    for (const auto& [input, output] : cases) EXPECT_EQ(written(input), output) << input;
    // What is written reads back as it was (absent fields come back empty).
    EXPECT_EQ(read_all(written("a,\"b,\"\"c\nd\"\n"))[0].fields, (Fields{"a", "b,\"c\nd"}));
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    CsvFieldWrite(out, nullptr);
    CsvFieldWriteQuoted(out, "q");
    std::fclose(out);
    EXPECT_EQ(std::string(data, size), "\"q\"");
    free(data);
}

TEST(CsvRecords, ADuplicateIsADeepCopy) {
    FILE* in = stream_of("a,,\"b c\"\n");
    CsvRecord* r = CsvRecordRead(in);
    std::fclose(in);
    CsvRecord* copy = CsvRecordDuplicate(r);
    CsvRecordDestroy(r);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(CsvRecordFields(copy), 3u);
    EXPECT_STREQ(CsvRecordFieldEx(copy, 0), "a");
    EXPECT_EQ(CsvRecordFieldEx(copy, 1), nullptr);
    EXPECT_STREQ(CsvRecordFieldEx(copy, 2), "b c");
    EXPECT_EQ(CsvRecordLines(copy), 1u);
    CsvRecordDestroy(copy);
    EXPECT_EQ(CsvRecordDuplicate(nullptr), nullptr);
}

}  // namespace
