// The stanza-file editor and the line editor on files written by the tests.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "kvtest/msg_capture.h"
#include "zkn/config/zkn_config_file.h"
#include "zkn/config/zkn_line_file_editor.h"

namespace zkn_config_test {
namespace {

constexpr uint32_t kEndOfFile = 0x35f0203e;

class ConfigFileEditor : public TempDir {};

// Load and save with nothing changed: what comes back, as bytes.
TEST_F(ConfigFileEditor, LoadSaveKeepsCommentsAndOrder) {
    struct Case {
        const char* name;
        const char* input;
        const char* saved;
        bool stable = true;  // a second load and save writes the same bytes
    } cases[] = {
        {"no final line feed", "[a]\nx = 1", "\n\n[a]\nx = 1\n"},
        {"leading comment, header comment, entry comments",
         "# top\n\n[a]\n# about a\nx   =   1   \n\n# before y\ny=2\n",
         "# top\n\n\n[a]\n# about a\nx   =   1\n\n# before y\ny=2\n"},
        {"saved form reads back the same", "\n\n[a]\nx = 1\n\n\n[b]\ny = 2\n", "\n\n[a]\nx = 1\n\n\n[b]\ny = 2\n"},
        {"three blank lines before a header keep one", "[a]\nx = 1\n\n\n\n[b]\ny = 2\n",
         "\n\n[a]\nx = 1\n\n\n\n[b]\ny = 2\n"},
        {"crlf and trailing blanks", "[a] \r\nx = 1\r\n", "\n\n[a] \nx = 1\n"},
        {"carriage returns before a header's line end all go", "[a]\r\r\r\nx = 1\n[b]\r\r", "\n\n[a]\nx = 1\n\n\n[b]\n"},
        {"indented header is an entry line", "[a]\n  [b]\nx = 1\n", "\n\n[a]\n[b]\nx = 1\n", false},
        {"comments at the end of a stanza", "[a]\nx = 1\n# tail\n[b]\n", "\n\n[a]\nx = 1\n# tail\n\n\n[b]\n"},
        {"blank line between comments before a header", "[a]\nx = 1\n# one\n\n# two\n[b]\ny = 2\n",
         "\n\n[a]\nx = 1\n# one\n\n# two\n\n\n[b]\ny = 2\n"},
        {"entry lines before the first header", "# top\nx = 1\nw = 2\n[a]\ny = 2\n",
         "# top\n\n\nx = 1\nw = 2\n\n\n[a]\ny = 2\n"},
    };
    for (const Case& c : cases) {
        const std::string file = path("c.conf");
        writeFile(file, c.input);
        ZKNConfigFile config;
        ASSERT_EQ(config.load(file), 0u) << c.name;
        ASSERT_EQ(config.save(), 0u) << c.name;
        EXPECT_EQ(readFile(file), c.saved) << c.name;
        EXPECT_EQ(readFile(file + ".bck"), c.input) << c.name << ": the backup is the file as it was";
        if (!c.stable) continue;
        ZKNConfigFile again;
        ASSERT_EQ(again.load(file), 0u) << c.name;
        ASSERT_EQ(again.save(), 0u) << c.name;
        EXPECT_EQ(readFile(file), c.saved) << c.name << ": a second round writes the same bytes";
    }
}

TEST_F(ConfigFileEditor, EntriesSplitIntoNameAndValue) {
    writeFile(path("c.conf"), "[a]\nkey=value\nlist = one two\nbare\n");
    ZKNConfigFile config;
    ASSERT_EQ(config.load(path("c.conf")), 0u);
    const auto& entries = config.stanzaIterator().at(0)->entryIterator();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]->getName(), "key=value");
    EXPECT_EQ(entries[0]->getValue(), "");
    EXPECT_EQ(entries[1]->getName(), "list");
    EXPECT_EQ(entries[1]->getValue(), "one");
    EXPECT_EQ(entries[1]->getLine(), "list = one two");
    EXPECT_EQ(entries[2]->getName(), "bare");
    std::vector<ZKNConfigFileEntry*> found;
    config.stanzaIterator().at(0)->findEntry("key", found);
    EXPECT_TRUE(found.empty()) << "a key joined to its value is not found by the bare key";
}

TEST_F(ConfigFileEditor, EditsAndHeaderEquality) {
    writeFile(path("c.conf"), "[s]\nk = 1\n[s:h1]\nk = 2\n[t]\nz = 3\n", 0640);
    ZKNConfigFile config;
    ASSERT_EQ(config.load(path("c.conf")), 0u);
    std::vector<ZKNConfigFileStanza*> matches;
    config.findStanza("[s]", matches);
    ASSERT_EQ(matches.size(), 2u) << "[s] equals [s:h1] up to the colon";
    matches.clear();
    config.findStanza("[s", matches);
    EXPECT_EQ(matches.size(), 2u);

    ZKNConfigFileEntry entry(nullptr);
    entry.setName("k");
    entry.setValue("new");
    matches[1]->setEntry(entry);
    entry.setName("added");
    matches[0]->addEntry(entry);
    entry.setName("k");
    config.removeStanza("[t]");
    ASSERT_EQ(config.save(), 0u);
    EXPECT_EQ(readFile(path("c.conf")), "\n\n[s]\nk = 1\nadded = new\n\n\n[s:h1]\nk = new\n");
    EXPECT_EQ(modeOf(path("c.conf")), 0640u) << "the file keeps its mode";
    EXPECT_EQ(filesContaining(dir, ".XXXXXX"), 0);
    EXPECT_EQ(std::filesystem::directory_iterator(dir) == std::filesystem::directory_iterator(), false);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 2) << "the file and its backup, no temporary file";
}

TEST_F(ConfigFileEditor, FailuresLeaveTheFile) {
    auto& capture = zkn_config_test::capture();
    writeFile(path("comments.conf"), "# only\n\n# comments\n");
    writeFile(path("empty.conf"), "");
    ZKNConfigFile config;
    EXPECT_EQ(config.load(path("comments.conf")), kEndOfFile);
    EXPECT_EQ(config.load(path("empty.conf")), kEndOfFile);
    EXPECT_EQ(config.load(path("missing.conf")), 0x35f02004u);
    EXPECT_NE(capture.textOf(0x35f02005).find("missing.conf"), std::string::npos);

    writeFile(path("gone.conf"), "[a]\nx = 1\n");
    ASSERT_EQ(config.load(path("gone.conf")), 0u);
    std::filesystem::remove(path("gone.conf"));
    EXPECT_NE(config.save(), 0u) << "no file to replace";
    EXPECT_FALSE(std::filesystem::exists(path("gone.conf")));
}

TEST_F(ConfigFileEditor, LongLinesAreSplitAtTheBuffer) {
    const std::string value(3000, 'v');
    writeFile(path("c.conf"), "[a]\nk = " + value + "\n");
    ZKNConfigFile config;
    ASSERT_EQ(config.load(path("c.conf")), 0u);
    const auto& entries = config.stanzaIterator().at(0)->entryIterator();
    ASSERT_EQ(entries.size(), 2u) << "2047 bytes, then the rest as a line of its own";
    EXPECT_EQ(entries[0]->getLine().size(), 2047u);
}

// A line end right after a full read belongs to that read: saving a line of
// 2047 bytes or more must not add a blank line after it on every round.
TEST_F(ConfigFileEditor, LongLinesKeepTheirShapeOverSaves) {
    const std::string full = "k = " + std::string(2043, 'v');
    const std::string longer = "j = " + std::string(2996, 'w');
    writeFile(path("c.conf"), "[a]\n" + full + "\n" + longer + "\n[b]\nz = 1\n");
    const std::string saved = "\n\n[a]\n" + full + "\n" + longer.substr(0, 2047) + "\n" + longer.substr(2047) +
                              "\n\n\n[b]\nz = 1\n";
    for (int round = 1; round <= 3; ++round) {
        ZKNConfigFile config;
        ASSERT_EQ(config.load(path("c.conf")), 0u) << round;
        EXPECT_EQ(config.stanzaIterator().at(0)->entryIterator().size(), 3u) << round;
        ASSERT_EQ(config.save(), 0u) << round;
        EXPECT_EQ(readFile(path("c.conf")), saved) << "round " << round;
    }
}

class LineEditor : public TempDir {
protected:
    std::string run(const std::string& input, const std::function<void(ZKNLineFileEditor&)>& changes) {
        writeFile(path("in"), input);
        ZKNLineFileEditor editor;
        EXPECT_EQ(editor.initialize(path("in"), path("out")), 0u);
        changes(editor);
        EXPECT_EQ(editor.output(), 0u);
        EXPECT_EQ(readFile(path("in")), input) << "the input is never changed";
        return readFile(path("out"));
    }
};

TEST_F(LineEditor, ChangesByInputLineNumber) {
    const std::string three = "one\ntwo\nthree\n";
    struct Case {
        const char* name;
        std::function<void(ZKNLineFileEditor&)> changes;
        std::string expected;
    } cases[] = {
        {"nothing", [](ZKNLineFileEditor&) {}, three},
        {"insert before 1", [](ZKNLineFileEditor& e) { e.addChange(1, "zero", e.insertions); }, "zero\n" + three},
        {"insert past the end", [](ZKNLineFileEditor& e) { e.addChange(4, "four", e.insertions); },
         three + "\nfour\n"},
        {"delete 2", [](ZKNLineFileEditor& e) { e.addChange(2, nullptr, e.deletions); }, "one\nthree\n"},
        {"insert and delete replace", [](ZKNLineFileEditor& e) {
             e.addChange(2, "TWO\n", e.insertions);
             e.addChange(2, nullptr, e.deletions);
         }, "one\nTWO\nthree\n"},
        {"replace 3", [](ZKNLineFileEditor& e) { e.addChange(3, "THREE", e.replacements); }, "one\ntwo\nTHREE\n"},
        {"two inserts keep their order", [](ZKNLineFileEditor& e) {
             e.addChange(3, "b", e.insertions);
             e.addChange(2, "a", e.insertions);
             e.addChange(3, "c", e.insertions);
         }, "one\na\ntwo\nb\nc\nthree\n"},
        {"empty insert and far delete", [](ZKNLineFileEditor& e) {
             e.addChange(2, "", e.insertions);
             e.addChange(9, nullptr, e.deletions);
         }, three},
    };
    for (const Case& c : cases) EXPECT_EQ(run(three, c.changes), c.expected) << c.name;
}

TEST_F(LineEditor, LongLinesCountAsSeveral) {
    const std::string longLine(300, 'x');
    const std::string out = run("a\n" + longLine + "\nb\n", [](ZKNLineFileEditor& e) {
        e.addChange(2, nullptr, e.deletions);  // the first 255 bytes
        e.addChange(4, "before b", e.insertions);
    });
    EXPECT_EQ(out, "a\n" + std::string(45, 'x') + "\nbefore b\nb\n");
}

// Untouched lines are copied byte for byte, also the bytes after a NUL in
// a line and its line feed, which would otherwise join it to the next line.
TEST_F(LineEditor, LinesWithANulAreCopiedWhole) {
    const std::string input = std::string("a\nb\0c\n", 6) + "d\n";
    const std::string out = run(input, [](ZKNLineFileEditor& e) { e.addChange(3, "inserted", e.insertions); });
    EXPECT_EQ(out, std::string("a\nb\0c\n", 6) + "inserted\nd\n");
}

TEST_F(LineEditor, UnreadableInput) {
    ZKNLineFileEditor editor;
    EXPECT_EQ(editor.output(), 0x35f02010u);
    editor.initialize(path("missing"), path("out"));
    EXPECT_EQ(editor.output(), 0x35f02004u);
    EXPECT_FALSE(std::filesystem::exists(path("out")));
}

}  // namespace
}  // namespace zkn_config_test
