/*
 * Exercises the file helpers on real files in a temporary directory made for each test: reading
 * lines, taking the last lines, copying, renaming, linking, listing directories, changing
 * properties, making temporary files and running a command. Most helpers return 0 or a message
 * code, so failures are checked by exact code as well as by what is left on disk. One test plants
 * links under the name of a log file and expects both the tail and the copy to refuse it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kvtest/planted_links.h"
#include "pic_msgs.h"
#include "zkn/zkn_file.h"

namespace {

namespace fs = std::filesystem;

class ZKNFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/zkn_files_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
    }
    void TearDown() override { fs::remove_all(root); }
    // Creates or replaces a file and returns its full path. The name may include a subdirectory,
    // as in d/a, but that directory must exist already.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = root + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string root;
};

TEST_F(ZKNFiles, ReadlineGrowsByStepsAndMarksTheEnd) {
    // With its line feed this line takes 251 bytes, so the buffer must grow while one line is
    // being read; its capacity ends at 300.
    std::string long_line(250, 'a');
    std::string path = write("lines", long_line + "\nshort\nlast without feed");
    FILE* in = fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    // A null buffer with capacity 0 is the starting state. The same three variables then go into
    // each call, so the buffer is reused from line to line.
    char* buffer = nullptr;
    size_t capacity = 0, length = 0;
    ASSERT_EQ(zkn_file_readline(in, &buffer, &capacity, &length), 0u);
    EXPECT_EQ(std::string(buffer, length), long_line + "\n");
    EXPECT_EQ(capacity, 300u);
    ASSERT_EQ(zkn_file_readline(in, &buffer, &capacity, &length), 0u);
    EXPECT_EQ(std::string(buffer, length), "short\n");
    ASSERT_EQ(zkn_file_readline(in, &buffer, &capacity, &length), 0u);
    // A last line without a feed is returned as it stands, so callers cannot count on a trailing
    // newline.
    EXPECT_EQ(std::string(buffer, length), "last without feed");
    ASSERT_EQ(zkn_file_readline(in, &buffer, &capacity, &length), 0u);
    // The end of the file is not an error: the status is 0 and the length is 0. The pointer comes
    // back null with capacity 0, so the caller has no buffer left to free.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(capacity, 0u);
    fclose(in);
}

TEST_F(ZKNFiles, TailTable) {
    // The result always has five slots, oldest line first. Seven lines give 3 to 7, and three
    // lines are followed by two empty strings. Empty lines count as lines: after "x" come five of
    // them, so x itself drops out.
    struct Case {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"one\ntwo\nthree\n", {"one", "two", "three", "", ""}},
        {"1\n2\n3\n4\n5\n6\n7\n", {"3", "4", "5", "6", "7"}},
        {"x\n\n\n\n\n\n", {"", "", "", "", ""}},
        {"a\nb\nc\nd\ne\n", {"a", "b", "c", "d", "e"}},
        {"", {"", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        std::string path = write("tail", c.text);
        char* lines[5];
        ASSERT_EQ(zkn_file_tail(path.c_str(), 5, lines), 0u) << c.text;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(lines[i], c.want[i]) << c.text << " line " << i;
            // Each slot is a separate allocation that the caller frees, including the empty ones
            // used as padding.
            free(lines[i]);
        }
    }
    char* lines[2];
    EXPECT_EQ(zkn_file_tail((root + "/missing").c_str(), 2, lines), DVZIC0004E);
}

TEST_F(ZKNFiles, CopyRenameRemoveAndMissingSource) {
    // 1300 bytes are two blocks of 512 and a rest of 276.
    std::string body(1300, 'z');  // several 512-byte blocks and a short one
    std::string from = write("from", body);
    std::string to = root + "/to";
    ASSERT_EQ(zkn_file_copy(from.c_str(), to.c_str()), 0u);
    std::ifstream copied(to, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), body);

    std::string kept = write("kept", "untouched");
    // The destination keeps its text, which requires the source to be opened before the
    // destination is truncated.
    EXPECT_EQ(zkn_file_copy((root + "/nothing").c_str(), kept.c_str()), DVZIC0051E);
    std::ifstream still(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still), {}), "untouched");

    EXPECT_EQ(zkn_file_rename(to.c_str(), (root + "/renamed").c_str()), 0u);
    EXPECT_EQ(zkn_file_exists(to.c_str()), 0);
    EXPECT_EQ(zkn_file_exists((root + "/renamed").c_str()), 1);
    EXPECT_EQ(zkn_file_remove((root + "/renamed").c_str()), 0u);
    // Removing a name that is already gone is reported as an error, not taken as done.
    EXPECT_EQ(zkn_file_remove((root + "/renamed").c_str()), DVZIC0051E);
    EXPECT_EQ(zkn_file_symlink(from.c_str(), (root + "/link").c_str()), 0u);
    // An existing link is not replaced, so the second call fails even though it asks for the same
    // link.
    EXPECT_EQ(zkn_file_symlink(from.c_str(), (root + "/link").c_str()), DVZIC0054E);
    EXPECT_STREQ(zkn_basename("/a/b/c.conf"), "c.conf");
    EXPECT_STREQ(zkn_basename("plain"), "plain");
}

// The configuration program reads as root in the proxy's account's
// directories: the end of the proxy's log it shows and the files it copies
// (a copy may land where the account reads it) are never read through a
// link or a second name the account planted there.
TEST_F(ZKNFiles, TheTailAndACopyNeverReadThroughAPlantedName) {
    kvtest::PlantedLinks links;
    // Where the links cannot be set up, the test is skipped with the reason instead of passing
    // without having checked anything.
    if (!links.ready()) GTEST_SKIP() << links.why();
    const std::string dir = root + "/log";
    links.own(dir);
    for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
        SCOPED_TRACE(planting.name);
        links.plant(planting.how, dir, "msg.log");
        const std::string path = dir + "/msg.log", copy = root + "/copy";
        char* lines[2];
        EXPECT_EQ(zkn_file_tail(path.c_str(), 2, lines), DVZIC0004E);
        EXPECT_NE(zkn_file_copy(path.c_str(), copy.c_str()), 0u);
        // A refused copy must leave no destination behind, not even an empty one.
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_EQ(links.victimChanged(), "");
        // The planted name is removed so that the next way of planting can use the same path.
        links.clear(planting.how, dir, "msg.log");
    }
}

TEST_F(ZKNFiles, DirectoriesListAndCreate) {
    std::string dir = root + "/d";
    EXPECT_EQ(zkn_create_directory(dir.c_str(), nullptr), 0u);
    EXPECT_EQ(zkn_create_directory(dir.c_str(), nullptr), 0u);  // existing counts
    EXPECT_EQ(zkn_directory_exists(dir.c_str()), 1);
    write("d/a", "");
    write("d/b", "");
    int error = 0;
    // Just the last directory of a path is created, so a missing parent is an error. The second
    // argument receives the errno value; the calls above show that it may be null.
    EXPECT_EQ(zkn_create_directory((root + "/none/deeper").c_str(), &error), DVZIC0051E);
    EXPECT_EQ(error, ENOENT);

    zkn_dir_t* handle = nullptr;
    ASSERT_EQ(zkn_opendir(dir.c_str(), &handle), 0u);
    // A set, because directory order is not defined. The expected content also shows that the
    // entries . and .. are left out.
    std::set<std::string> names;
    while (const char* name = zkn_readdir(handle)) names.insert(name);
    zkn_closedir(handle);
    EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));
    zkn_closedir(nullptr);
    // The handle still holds the value of the directory closed above, so a null here proves that a
    // failed open resets it.
    EXPECT_EQ(zkn_opendir((root + "/missing").c_str(), &handle), DVZIC0051E);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(ZKNFiles, PropertiesTempFilesAndCommands) {
    std::string path = write("p", "x");
    zkn_file_properties_t props{};
    ASSERT_EQ(zkn_get_file_properties(path.c_str(), &props), 0u);
    EXPECT_EQ(props.uid, getuid());
    // The record read above goes back with the mode alone changed, so the owner stays the same and
    // no special rights are needed.
    props.mode = 0640;
    ASSERT_EQ(zkn_set_file_properties(path.c_str(), &props), 0u);
    zkn_file_properties_t again{};
    ASSERT_EQ(zkn_get_file_properties(path.c_str(), &again), 0u);
    // The mask drops the file type bits, which are part of the mode that is read back.
    EXPECT_EQ(again.mode & 07777, 0640u);
    EXPECT_EQ(zkn_get_file_properties((root + "/missing").c_str(), &again), DVZIC0054E);

    std::string name = root + "/tmpXXXXXX";
    // The template is passed as writable memory, and on return the file already exists and is
    // empty. The second call uses the same pattern while the first file is still there, so it must
    // come up with another name.
    char* made = zkn_mktemp(name.data());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(fs::file_size(made), 0u);
    std::string first = made;
    std::string name2 = root + "/tmpXXXXXX";
    EXPECT_NE(std::string(zkn_mktemp(name2.data())), first);

    EXPECT_EQ(zkn_file_chown(path.c_str(), "no-such-user-zkn", "root"), 0x35e1e0f3u);

    // Starts at 1 so that the 0 checked below must have been written by the call.
    unsigned long status = 1;
    FILE* out = zkn_popen("echo hello", "r", &status);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(status, 0u);
    char line[16] = {};
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "hello\n");
    // A stream from popen needs pclose, which also waits for the command to end; fclose would not.
    pclose(out);
}

}  // namespace
