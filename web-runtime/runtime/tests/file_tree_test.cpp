/*
 * Removes and copies directory trees through KVWFile and compares what is left on disk. The copy
 * tests lay out a tree with build, copy it and hand both roots to expectSameTree, with the same
 * entry list driving both helpers. Links matter throughout: a removal takes the link and spares
 * its target, and a copy makes the link anew. Reported errors are read from the shared message
 * capture.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "containers_msg_capture.h"
#include "dvweb/KVWFile.h"
#include "file_test_support.h"
#include "wcf_msgs.h"

namespace {

using containers_test::MessageCapture;
using file_test::lexists;
using file_test::readAll;
using file_test::TempDir;

class FileTree : public ::testing::Test {
protected:
    // Asked for in each test and not once for the program, because the capture hands its routing
    // back when a test ends.
    void SetUp() override { capture = &MessageCapture::get(); }
    MessageCapture* capture = nullptr;
    TempDir dir;
};

TEST_F(FileTree, RemoveOnAPlainFileDeletesIt) {
    KVWFile f(dir.write("plain", "x").c_str());
    EXPECT_EQ(f.removeDirectory(), 0u);
    EXPECT_FALSE(lexists(dir.path("plain")));
}

// The links to other sit at two depths, so both the top level of the removal and its descent must
// refuse to follow them. Following either would delete other/precious.
TEST_F(FileTree, RemoveDeletesLinksNotWhatTheyPointAt) {
    const std::string other = dir.mkdir("other");
    dir.write("other/precious", "keep me");
    dir.mkdir("victim/nested/deeper");
    dir.write("victim/nested/deeper/f", "x");
    dir.write("victim/top", "y");
    ASSERT_EQ(symlink(other.c_str(), dir.path("victim/link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), dir.path("victim/nested/link2").c_str()), 0);
    // A link whose target is gone must go as well, or the directory stays.
    ASSERT_EQ(symlink(dir.path("vanished").c_str(), dir.path("victim/dangling").c_str()), 0);

    KVWFile victim(dir.path("victim").c_str());
    EXPECT_EQ(victim.removeDirectory(), 0u);
    EXPECT_FALSE(lexists(dir.path("victim")));
    EXPECT_EQ(readAll(dir.path("other/precious")), "keep me");
    EXPECT_TRUE(capture->codes().empty());
}

TEST_F(FileTree, RemoveGivenALinkToADirectoryRemovesOnlyTheLink) {
    const std::string other = dir.mkdir("other");
    dir.write("other/precious", "keep me");
    ASSERT_EQ(symlink(other.c_str(), dir.path("link").c_str()), 0);
    KVWFile link(dir.path("link").c_str());
    EXPECT_EQ(link.removeDirectory(), 0u);
    EXPECT_FALSE(lexists(dir.path("link")));
    EXPECT_EQ(readAll(dir.path("other/precious")), "keep me");
}

// One item of a test tree, with rel relative to the tree's root. In a list a directory must come
// before what it holds, since build creates the entries in list order. For a link the mode is not
// used.
struct Entry {
    std::string rel;
    char kind;  // 'd' directory, 'f' file, 'l' link
    std::string content;  // file content or link target
    mode_t mode;
};

// Names a shell would split, expand or choke on.
const std::vector<Entry> kAwkwardTree = {
    {"it's \"quoted\"", 'd', "", 0750},
    {"it's \"quoted\"/$HOME and $(id)", 'f', "dollar content", 0640},
    {"it's \"quoted\"/back`tick`", 'f', std::string("nul\0inside", 10), 0600},
    {"sp ace", 'd', "", 0755},
    {"sp ace/ * glob ? ", 'f', "", 0444},
    {"sp ace/-n", 'f', "dash", 0700},
    {"sp ace/rel link", 'l', "-n", 0},
    {"sp ace/abs-link", 'l', "/nonexistent/target", 0},
    {"new\nline", 'f', "newline name", 0644},
};

// Creates the entries under base, which must exist. The ASSERT macros return from this function
// alone and need it to be void; the calling test goes on after a failure here.
void build(const TempDir& dir, const std::string& base, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        const std::string p = base + "/" + e.rel;
        if (e.kind == 'd') {
            // Created with 0700 so that the files below can be added whatever mode the entry gets
            // in the end.
            ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
        } else if (e.kind == 'f') {
            std::ofstream(p, std::ios::binary) << e.content;
        } else {
            ASSERT_EQ(symlink(e.content.c_str(), p.c_str()), 0) << p;
        }
    }
    // Modes and times last, deepest first, so that filling does not change them.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const std::string p = base + "/" + it->rel;
        // chmod and utimensat would follow the link here, and the one to /nonexistent/target would
        // fail the assertion.
        if (it->kind == 'l') continue;
        ASSERT_EQ(chmod(p.c_str(), it->mode), 0);
        // The first value is the access time, the second the modification time. The 500
        // nanoseconds show up a copy that keeps whole seconds alone.
        const struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    (void)dir;
}

// Goes through the list and not through the directories, so something extra in dst goes unnoticed
// here; the test that replaces a directory looks for its stale entry separately.
void expectSameTree(const std::string& src, const std::string& dst, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        const std::string s = src + "/" + e.rel, d = dst + "/" + e.rel;
        struct stat a {}, b {};
        ASSERT_EQ(lstat(d.c_str(), &b), 0) << d;
        ASSERT_EQ(lstat(s.c_str(), &a), 0) << s;
        // st_mode holds the file type as well as the permissions, so a link copied as a plain file
        // fails here too.
        EXPECT_EQ(a.st_mode, b.st_mode) << e.rel;
        if (e.kind == 'l') {
            char target[256] = {};
            // readlink adds no NUL. The zeroed buffer and the byte held back from the size make
            // sure the target ends in one.
            ASSERT_GT(readlink(d.c_str(), target, sizeof target - 1), 0);
            EXPECT_EQ(std::string(target), e.content);  // recreated, not followed
            continue;
        }
        EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec) << e.rel;
        EXPECT_EQ(b.st_mtim.tv_nsec, a.st_mtim.tv_nsec) << e.rel;
        EXPECT_EQ(b.st_uid, a.st_uid) << e.rel;
        if (e.kind == 'f') {
            // Compared as std::string, so the entry with a NUL inside is checked over its full 10
            // bytes.
            EXPECT_EQ(readAll(d), e.content) << e.rel;
        }
    }
}

TEST_F(FileTree, CopyRecreatesAnAwkwardTreeWithoutAShell) {
    const std::string src = dir.mkdir("source $dir 'x' \"y\"");
    build(dir, src, kAwkwardTree);
    // Set after build, on the root itself, which is not in the entry list. Its mode is therefore
    // checked on its own below, without the type bits.
    chmod(src.c_str(), 0751);
    // If this name reached a shell unquoted, the text after the semicolon would run as a command
    // of its own.
    const std::string dst = dir.path("copy of $src; rm -rf ~");

    KVWFile from(src.c_str());
    EXPECT_EQ(from.copyDirectory(dst.c_str()), 0u);
    expectSameTree(src, dst, kAwkwardTree);
    struct stat st {};
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_TRUE(capture->codes().empty());
}

TEST_F(FileTree, CopyOntoAnExistingDirectoryReplacesIt) {
    const std::string src = dir.mkdir("src");
    build(dir, src, kAwkwardTree);
    // Two things are in the way of a plain merge: a directory the source does not have, and a file
    // named like one of the source's directories.
    const std::string dst = dir.mkdir("dst/stale/deep");
    dir.write("dst/stale/deep/old", "old");
    dir.write("dst/sp ace", "a file where the copy wants a directory");

    KVWFile from(src.c_str());
    EXPECT_EQ(from.copyDirectory(dir.path("dst").c_str()), 0u);
    EXPECT_FALSE(lexists(dir.path("dst/stale")));
    expectSameTree(src, dir.path("dst"), kAwkwardTree);
}

TEST_F(FileTree, CopyFailuresReportTheDirectories) {
    const std::string src = dir.mkdir("src");
    dir.write("src/f", "x");
    // The files named here are made while the table is built, so they exist before the first case
    // runs. The bytes 0xff and 0xfe occur in no UTF-8 text, which leaves those two paths without a
    // local form.
    const struct {
        const char* what;
        std::string source;
        std::string target;
    } cases[] = {
        {"target is a file", src, dir.write("afile", "keep")},
        {"source missing", dir.path("missing"), dir.path("t1")},
        {"source is a file", dir.path("src/f"), dir.path("t2")},
        {"source has no local form", dir.path("bad\xff"), dir.path("t3")},
        {"target has no local form", src, dir.path("bad\xfe")},
        {"target parent missing", src, dir.path("no/such/parent/t")},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that the comparison below proves exactly one message per
        // failure and not a sum over the cases.
        capture->clear();
        KVWFile from(c.source.c_str());
        EXPECT_EQ(from.copyDirectory(c.target.c_str()), QNFCF0470E) << c.what;
        EXPECT_EQ(capture->codes(), std::vector<unsigned long>{QNFCF0470E}) << c.what;
        EXPECT_NE(capture->textOf(QNFCF0470E).find(c.target), std::string::npos) << c.what;
    }
    // The copy onto a plain file must fail without having removed or emptied that file first.
    EXPECT_EQ(readAll(dir.path("afile")), "keep");
}

}  // namespace
