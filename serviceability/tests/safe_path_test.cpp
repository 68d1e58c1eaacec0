// The files a program writes as root where another account could have
// planted a link: a link, a second name, a FIFO or another account's file
// at the name, or a link in place of the directory, are never written
// through; a link only root (or the caller) could have made is followed;
// a file replaced by a new one never follows the old name's link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "kv/kv_safe_path.h"
#include "kv/kv_safe_replacement.h"
#include "kvtest/files.h"
#include "kvtest/planted_links.h"

namespace {

using kvtest::Planting;

// Each way of opening a file to write, as the callers do.
struct Opening {
    const char* name;
    std::function<int(const std::string&)> open;  // 0, or the error number
};

int byDescriptor(const std::string& path, int flags) {
    KvSafeFd fd;
    const int error = kv_safe_open_for_writing(path, flags, 0600, &fd);
    if (error == 0 && ::write(fd.get(), "written\n", 8) != 8) return errno;
    return error;
}

int byStream(const std::string& path, const char* mode) {
    int error = 0;
    FILE* f = kv_safe_fopen(path, mode, &error);
    if (f == nullptr) return error;
    std::fputs("written\n", f);
    return std::fclose(f) == 0 ? 0 : errno;
}

int byReplacement(const std::string& path) {
    KvSafeReplacement file;
    int error = file.open(path, 0600);
    if (error == 0) error = file.write("written\n");
    if (error == 0) error = file.commit();
    return error;
}

const Opening kOpenings[] = {
    {"appended", [](const std::string& p) { return byDescriptor(p, O_WRONLY | O_CREAT | O_APPEND); }},
    {"truncated", [](const std::string& p) { return byDescriptor(p, O_WRONLY | O_CREAT | O_TRUNC); }},
    {"opened to update", [](const std::string& p) { return byDescriptor(p, O_RDWR); }},
    {"a stream to append", [](const std::string& p) { return byStream(p, "a"); }},
    {"a stream to write", [](const std::string& p) { return byStream(p, "we"); }},
    {"a stream to update", [](const std::string& p) { return byStream(p, "r+"); }},
};

class SafePath : public ::testing::Test {
protected:
    void SetUp() override {
        if (!links_.ready()) GTEST_SKIP() << links_.why();
        char pattern[] = "/tmp/kv_safe_path_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        ::chmod(base_.c_str(), 0755);
        // The account's directories, as the daemons own theirs.
        account_ = base_ + "/var";
        dir_ = account_ + "/log";
        links_.own(account_);
        links_.own(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
    }

    kvtest::PlantedLinks links_;
    std::string base_, account_, dir_;
};

TEST_F(SafePath, APlantedNameIsNeverWrittenThrough) {
    for (const Opening& opening : kOpenings) {
        for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
            SCOPED_TRACE(std::string(opening.name) + ", " + planting.name);
            links_.plant(planting.how, dir_, "msg.log");
            const int error = opening.open(dir_ + "/msg.log");
            EXPECT_EQ(error, planting.how == Planting::secondName ? EMLINK : ELOOP) << std::strerror(error);
            EXPECT_EQ(links_.victimChanged(), "");
            links_.clear(planting.how, dir_, "msg.log");
        }
    }
}

// A new file put in place of the old one replaces a planted link rather
// than writing through it; a link in place of the directory is refused.
TEST_F(SafePath, AReplacementTakesTheNameNotWhatALinkThereLeadsTo) {
    for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
        SCOPED_TRACE(planting.name);
        links_.plant(planting.how, dir_, "users.conf");
        const int error = byReplacement(dir_ + "/users.conf");
        if (planting.how == Planting::directoryLink) {
            EXPECT_EQ(error, ELOOP);
        } else {
            EXPECT_EQ(error, 0) << std::strerror(error);
            struct stat st {};
            ASSERT_EQ(::lstat((dir_ + "/users.conf").c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(kvtest::readFile(dir_ + "/users.conf"), "written\n");
        }
        EXPECT_EQ(links_.victimChanged(), "");
        // No temporary file is left beside it, in the directory itself.
        const bool moved = planting.how == Planting::directoryLink;
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(moved ? dir_ + ".moved" : dir_))
            ++entries;
        EXPECT_EQ(entries, moved ? 0u : 1u);
        links_.clear(planting.how, dir_, "users.conf");
    }
}

// What is not a regular file of root's, the caller's or the directory's
// owner is not opened to write in the account's directory: a FIFO (which
// would hold the program), a directory, another account's file.
TEST_F(SafePath, OnlyARegularFileTheCallerMayWriteIsOpened) {
    uid_t other = 0;
    gid_t otherGroup = 0;
    std::string why;
    ASSERT_TRUE(kvtest::ensure_system_user("kvtestbystander", other, otherGroup, why)) << why;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        int error;
    } const cases[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, EPERM},
        {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, EISDIR},
        {"a third account's file",
         [&](const std::string& p) {
             kvtest::writeFile(p, "theirs\n", 0666);
             ASSERT_EQ(::chown(p.c_str(), other, otherGroup), 0);
         },
         EPERM},
        {"the directory owner's file",
         [&](const std::string& p) {
             kvtest::writeFile(p, "", 0644);
             ASSERT_EQ(::chown(p.c_str(), links_.uid(), links_.gid()), 0);
         },
         0},
        {"root's file", [](const std::string& p) { kvtest::writeFile(p, "", 0600); }, 0},
    };
    for (const Case& c : cases) {
        for (const Opening& opening : kOpenings) {
            SCOPED_TRACE(std::string(c.name) + ", " + opening.name);
            const std::string path = dir_ + "/msg.log";
            c.make(path);
            EXPECT_EQ(opening.open(path), c.error);
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
}

// A link only root could have made (root's, in a directory only root may
// write) is how an administrator lays a system out: followed, on the way
// and as the last name, absolute or relative. Root's link in the account's
// directory is not: the account could have put it there in root's stead.
TEST_F(SafePath, ALinkOnlyRootCouldHaveMadeIsFollowed) {
    const std::string mine = base_ + "/root-only";
    ASSERT_TRUE(std::filesystem::create_directory(mine));
    ::chmod(mine.c_str(), 0755);
    const std::string target = mine + "/real.log";
    kvtest::writeFile(target, "", 0600);
    ASSERT_EQ(::symlink(target.c_str(), (mine + "/absolute.log").c_str()), 0);
    ASSERT_EQ(::symlink("real.log", (mine + "/relative.log").c_str()), 0);
    ASSERT_EQ(::symlink(mine.c_str(), (base_ + "/by-root").c_str()), 0);
    for (const std::string& path : {mine + "/absolute.log", mine + "/relative.log", base_ + "/by-root/real.log"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(byDescriptor(path, O_WRONLY | O_APPEND), 0);
    }
    EXPECT_EQ(kvtest::readFile(target), "written\nwritten\nwritten\n");
    ASSERT_EQ(::symlink(target.c_str(), (dir_ + "/root.log").c_str()), 0);
    EXPECT_EQ(byDescriptor(dir_ + "/root.log", O_WRONLY | O_APPEND), ELOOP);
    EXPECT_EQ(kvtest::readFile(target), "written\nwritten\nwritten\n");
}

// In a directory only root may write, whatever is there is root's own
// choice: a log sent to a device through root's link, or to a FIFO a
// collector reads, is written as a plain open would.
TEST_F(SafePath, InADirectoryOnlyRootMayWriteItsDeviceOrFifoIsTaken) {
    const std::string mine = base_ + "/root-only";
    ASSERT_TRUE(std::filesystem::create_directory(mine));
    ::chmod(mine.c_str(), 0755);
    ASSERT_EQ(::symlink("/dev/null", (mine + "/null.log").c_str()), 0);
    EXPECT_EQ(byDescriptor(mine + "/null.log", O_WRONLY | O_APPEND | O_TRUNC), 0);
    EXPECT_EQ(byStream(mine + "/null.log", "a"), 0);
    const std::string fifo = mine + "/collector.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(byDescriptor(fifo, O_WRONLY | O_APPEND), 0);
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 8);
    EXPECT_STREQ(got, "written\n");
    ::close(reader);
}

// A file that is there and may be written keeps its inode, its content up
// to a truncation, and a new one is made with the mode asked for.
TEST_F(SafePath, AFileOfTheDirectoryIsWrittenAsAPlainOpenWould) {
    const std::string path = dir_ + "/msg.log";
    const mode_t mask = ::umask(022);
    EXPECT_EQ(byStream(path, "a"), 0);
    ::umask(mask);
    struct stat made {};
    ASSERT_EQ(::stat(path.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0644u);
    EXPECT_EQ(byStream(path, "a"), 0);
    EXPECT_EQ(kvtest::readFile(path), "written\nwritten\n");
    EXPECT_EQ(byDescriptor(path, O_WRONLY | O_TRUNC), 0);
    EXPECT_EQ(kvtest::readFile(path), "written\n");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, made.st_ino);
    EXPECT_EQ(byDescriptor(dir_ + "/missing.log", O_WRONLY), ENOENT);
}

}  // namespace
