/*
 * Tests three small helpers with tables of cases: a command-line option parser, a reader and
 * writer for scrambled password files, and a generator and parser for one-line object
 * descriptions. The parser keeps its position between calls, so it is reset before each command
 * line. The password tests build raw file images byte by byte, which lets them check lengths and
 * padding apart from the writer, and then read back what the writer itself produces. The listing
 * tests send names through the generator and the parser and expect the same values back.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/zkn_getopt.h"
#include "zkn/zkn_ls_cmd_xml.h"
#include "zkn/zkn_stash_file.h"
#include "zkn_log_capture.h"

namespace {

// One result of the parser: the option letter and its argument, with a null argument turned into a
// dash so that both can be compared as strings.
struct Seen {
    int option;
    std::string argument;  // "-" when none
    bool operator==(const Seen& o) const { return option == o.option && argument == o.argument; }
};
// Lets a failed comparison print readable pairs. The option is an int, so it prints as a number: a
// with no argument shows as 97/-.
std::ostream& operator<<(std::ostream& os, const Seen& s) { return os << s.option << "/" << s.argument; }

TEST(Getopt, CommandLines) {
    // nextIndex counts from the program name at 0. A double dash is consumed, so "-a -- -c" ends
    // at 3, but a lone dash is left in place, so "-a - -c" ends at 2. An unknown letter drops the
    // rest of its word: in "-xa" the a is never reported. When -b lacks its argument, the scan
    // ends at once with the index still on that word. A colon is no option, although it occurs in
    // the letters string.
    struct Case {
        std::vector<std::string> args;
        const char* letters;
        std::vector<Seen> seen;
        int nextIndex;
        bool complains;
    } cases[] = {
        {{"-a", "-bvalue", "-c"}, "ab:c", {{'a', "-"}, {'b', "value"}, {'c', "-"}}, 4, false},
        {{"-ac", "-b", "v", "rest"}, "ab:c", {{'a', "-"}, {'c', "-"}, {'b', "v"}}, 4, false},
        {{"-xa", "-c"}, "ab:c", {{'?', "-"}, {'c', "-"}}, 3, false},
        {{"-a", "-b"}, "ab:c", {{'a', "-"}}, 2, true},
        {{"-a", "--", "-c"}, "ab:c", {{'a', "-"}}, 3, false},
        {{"-a", "-", "-c"}, "ab:c", {{'a', "-"}}, 2, false},
        {{"word", "-a"}, "ab:c", {}, 1, false},
        {{"-:"}, "ab:c", {{'?', "-"}}, 2, false},
    };
    for (const Case& c : cases) {
        // The vector holds pointers into the strings of the case, which outlive the loop body. The
        // closing null follows the argv convention and is left out of the count by the - 1 below.
        std::vector<char*> argv{const_cast<char*>("prog")};
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Without the reset the parser would go on from the index where the previous case ended.
        zkn_getopt_reset();
        testing::internal::CaptureStderr();
        std::vector<Seen> seen;
        int option;
        while ((option = zkn_getopt(static_cast<int>(argv.size()) - 1, argv.data(), c.letters)) != -1)
            seen.push_back({option, zkn_optarg != nullptr ? zkn_optarg : "-"});
        const std::string complaint = testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen, c.seen) << c.args.front();
        EXPECT_EQ(zkn_optind, c.nextIndex) << c.args.front();
        // Both sides are truth values: the complaint must match word for word in the case that
        // expects it and must not appear in the others.
        EXPECT_EQ(complaint == "getopt: option requires an argument: b\n", c.complains) << complaint;
    }
}

class StashFile : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/zkn_stash_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    // The negation and the cast keep the compiler quiet about the unused result; a failed removal
    // does not fail the test.
    void TearDown() override { (void)!system(("rm -rf " + dir_).c_str()); }
    // Writes the exact bytes through a descriptor and returns the full path. A file left by an
    // earlier case is cut to zero first, so a shorter image leaves no old tail behind.
    std::string write(const std::string& name, const std::string& bytes, mode_t mode = 0600) {
        const std::string path = dir_ + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        (void)!::write(fd, bytes.data(), bytes.size());
        // The mode given to open is reduced by the process's umask and is ignored for a file that
        // already exists, so the exact bits are set here.
        fchmod(fd, mode);
        close(fd);
        return path;
    }
    // Builds a file image: the password XORed with the scramble byte, a terminator, then filler up
    // to size. For "pw" and 129, bytes 0 and 1 hold the password, byte 2 reads back as 0 and the
    // other 126 as z. The filler is not zero, so a reader that misses the terminator returns
    // visible extra text.
    static std::string scrambled(const std::string& password, size_t size) {
        std::string bytes(size, static_cast<char>(ZKN_STASH_SCRAMBLE_BYTE ^ 'z'));
        for (size_t i = 0; i < password.size(); ++i) bytes[i] = static_cast<char>(password[i] ^ ZKN_STASH_SCRAMBLE_BYTE);
        // Zero XOR the scramble byte is the byte itself, so this is the scrambled terminator. A
        // password that fills the whole image has no room for one and gets none.
        if (password.size() < size) bytes[password.size()] = static_cast<char>(ZKN_STASH_SCRAMBLE_BYTE);
        return bytes;
    }
    std::string dir_;
};

TEST_F(StashFile, Reads) {
    auto& log = zkntest::LogCapture::get();
    // The rows mark the length limit: 128 bytes are refused, while 129 and 200 are read. The row
    // with 129 times k has no terminator in the file, so the reader must add one itself.
    struct Case {
        std::string bytes;
        unsigned long status;
        std::string password;
    } cases[] = {
        {scrambled("pw", 129), 0, "pw"},
        {scrambled("p", 200), 0, "p"},
        {scrambled("", 129), 0, ""},
        {scrambled(std::string(129, 'k'), 129), 0, std::string(129, 'k')},
        {scrambled("pw", 128), DVZIC0004E, ""},
        {"", DVZIC0004E, ""},
    };
    for (const Case& c : cases) {
        // The extra byte holds the terminator when the password takes up the full file size.
        char buffer[ZKN_STASH_FILE_SIZE + 1] = "unchanged";
        EXPECT_EQ(zkn_load_stash_file(write("key.sth", c.bytes).c_str(), buffer), c.status) << c.bytes.size();
        if (c.status == 0) {
            EXPECT_EQ(std::string(buffer), c.password);
        }
    }
    char buffer[ZKN_STASH_FILE_SIZE + 1];
    EXPECT_EQ(zkn_load_stash_file((dir_ + "/missing.sth").c_str(), buffer), DVZIC0004E);
    // This must come before the next read, which does log. A short, empty or missing file is
    // reported through the status alone.
    EXPECT_TRUE(log.codes().empty());
    // A file that others can read is still accepted with status 0, but a warning goes to the log.
    EXPECT_EQ(zkn_load_stash_file(write("open.sth", scrambled("pw", 129), 0644).c_str(), buffer), 0u);
    EXPECT_TRUE(log.has(DVZIC4064W));
}

TEST_F(StashFile, WrittenFilesReadBackAndArePrivate) {
    const std::string path = dir_ + "/new.sth";
    ASSERT_EQ(zkn_write_stash_file(path.c_str(), "s3cret"), 0u);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The file size is fixed: six characters of password still give ZKN_STASH_FILE_SIZE bytes.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, ZKN_STASH_FILE_SIZE);
    char buffer[ZKN_STASH_FILE_SIZE + 1];
    ASSERT_EQ(zkn_load_stash_file(path.c_str(), buffer), 0u);
    EXPECT_STREQ(buffer, "s3cret");
    // A password of 129 characters is refused by the writer.
    EXPECT_EQ(zkn_write_stash_file(path.c_str(), std::string(129, 'x').c_str()), DVZIC0053E);
}

TEST(ObjectListing, LinesRoundTrip) {
    // Both directory kinds map to type 4, so a reader can tell them apart by the description
    // alone.
    struct Case {
        const char* name;
        int kind;
        bool attachable;
        int type;
        const char* description;
    } cases[] = {
        {"a.html", zkn_ls_file, true, 2, "File"},
        {"cgi-bin", zkn_ls_directory, false, 4, "Directory"},
        {"vdir", zkn_ls_virtual_directory, true, 4, "Virtual Directory"},
        {"run.cgi", zkn_ls_program, false, 3, "Program"},
    };
    for (const Case& c : cases) {
        char* line = zkn_ls_cmd_generate_xml(c.name, c.kind, c.attachable);
        ASSERT_NE(line, nullptr);
        // 250 bytes of text and the terminator, the most that the parser hands back for a name.
        char name[251], description[251];
        // The values start at -1, which no case expects, so a field the parser leaves unset is
        // noticed.
        int type = -1, attachable = -1;
        EXPECT_EQ(zkn_ls_cmd_parse_xml(line, name, &type, &attachable, description), 0u) << line;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(attachable, c.attachable ? 1 : 0);
        EXPECT_STREQ(description, c.description);
        free(line);
    }
    // Kinds just outside both ends of the range give no line at all, so callers must check for
    // null.
    EXPECT_EQ(zkn_ls_cmd_generate_xml("x", 4, true), nullptr);
    EXPECT_EQ(zkn_ls_cmd_generate_xml("x", -1, true), nullptr);
    char name[251], description[251];
    int type, attachable;
    // A line without the Attachable attribute, the name and the closing tag is refused. The
    // complete line further down is accepted, and its TRUE in capitals is read as 1.
    EXPECT_EQ(zkn_ls_cmd_parse_xml("<Object Type=\"2\" Description=\"File\">", name, &type, &attachable, description),
              DVZIC0053E);
    EXPECT_EQ(zkn_ls_cmd_parse_xml("", name, &type, &attachable, description), DVZIC0053E);
    EXPECT_EQ(zkn_ls_cmd_parse_xml("<Object Type=\"2\" Description=\"File\" Attachable=\"TRUE\">n</Object>", name,
                                   &type, &attachable, description),
              0u);
    EXPECT_EQ(attachable, 1);
}

// A name that fits comes back whole from its line; the others are those a
// line cannot carry: nothing, more than the reader's 250 bytes, a "<" that
// ends the name early, a quote, or a break that ends the line.
TEST(ObjectListing, NamesThatFitALine) {
    // The limit counts bytes, not characters. The characters &, >, % and ' may stand in a name and
    // come back unchanged.
    const struct {
        std::string name;
        bool fits;
    } cases[] = {
        {"index.html", true},         {".well-known", true},         {"a b&c>d%s'e", true},
        {std::string(250, 'n'), true}, {"caf\xc3\xa9", true},          {"", false},
        {std::string(251, 'n'), false}, {"a<b", false},                {"say\"hi\"", false},
        {"two\nlines", false},        {"cr\r", false},
    };
    for (const auto& c : cases) {
        // Names run up to 251 bytes, so failure messages show just the first 40.
        SCOPED_TRACE(c.name.substr(0, 40));
        EXPECT_EQ(zkn_ls_cmd_name_fits(c.name.c_str()), c.fits ? 1 : 0);
        if (!c.fits) continue;
        char* line = zkn_ls_cmd_generate_xml(c.name.c_str(), zkn_ls_file, true);
        ASSERT_NE(line, nullptr);
        char name[251], description[251];
        int type = -1, attachable = -1;
        EXPECT_EQ(zkn_ls_cmd_parse_xml(line, name, &type, &attachable, description), 0u) << line;
        EXPECT_EQ(std::string(name), c.name);
        free(line);
    }
    EXPECT_EQ(zkn_ls_cmd_name_fits(nullptr), 0);
}

}  // namespace
