/*
 * Reads files through read_in_file and read_in_fd and checks the returned buffer together with the
 * status. The cases build their files in a TempDir, which goes away with the test. A buffer that
 * comes back belongs to the test and goes to free_readin_file; a failed read gives nullptr and a
 * QNFWA status, so there is nothing to free. The fourth argument sets the role of the attributes:
 * with 0 the reader finds them itself, with 1 it takes the caller's.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "dvweb/readin_file.h"
#include "file_test_support.h"
#include "wwa_msgs.h"

namespace {

using file_test::TempDir;

TEST(FileReadIn, WholeFilesAreReadWithATerminatingNul) {
    TempDir dir;
    // The length 18 keeps the NUL in the middle and takes in the literal's own terminator: 9 + 1 +
    // 6 + 1 + 1. With the letters that makes 70018 bytes, so a reader that stopped at a NUL would
    // fail the comparison.
    const std::string content = std::string("line one\n\0binary\xff", 18) + std::string(70000, 'z');
    const std::string path = dir.write("data", content);
    unsigned long st = 1;
    struct stat attrs {};
    char* buf = read_in_file(path.c_str(), 0, &attrs, 0, &st);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(attrs.st_size, static_cast<off_t>(content.size()));  // filled in for the caller
    EXPECT_EQ(std::string(buf, content.size()), content);
    EXPECT_EQ(buf[content.size()], '\0');
    free_readin_file(buf);

    char* empty = read_in_file(dir.write("empty", "").c_str(), 0, nullptr, 0, &st);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(empty[0], '\0');
    free_readin_file(empty);
}

TEST(FileReadIn, MissingFilesAndDirectoriesAreNotFound) {
    TempDir dir;
    const std::string file = dir.write("f", "x");
    // A path that runs through a plain file counts as not found, but a name over the system's
    // length limit gets the other status.
    const struct {
        const char* what;
        std::string path;
        unsigned long status;
    } cases[] = {
        {"directory", dir.root(), QNFWA1064E},
        {"missing", dir.path("missing"), QNFWA1064E},
        {"below a file", file + "/x", QNFWA1064E},
        {"name too long", dir.path(std::string(5000, 'n')), QNFWA1071E},
    };
    for (const auto& c : cases) {
        unsigned long st = 0;
        EXPECT_EQ(read_in_file(c.path.c_str(), 0, nullptr, 0, &st), nullptr) << c.what;
        EXPECT_EQ(st, c.status) << c.what;
    }
    unsigned long st = 0;
    EXPECT_EQ(read_in_file(nullptr, 0, nullptr, 0, &st), nullptr);
    EXPECT_EQ(st, QNFWA1064E);
}

TEST(FileReadIn, GivenAttributesDecideTheSize) {
    TempDir dir;
    const std::string path = dir.write("f", "abcdef");
    struct stat attrs {};
    ASSERT_EQ(stat(path.c_str(), &attrs), 0);
    // The file holds 6 bytes; claiming 3 must give the first 3 with a NUL after them.
    attrs.st_size = 3;
    unsigned long st = 1;
    char* buf = read_in_file(path.c_str(), 0, &attrs, 1, &st);
    ASSERT_NE(buf, nullptr);
    EXPECT_STREQ(buf, "abc");
    free_readin_file(buf);

    // A size beyond what the file holds ends in a short read: a failure,
    // not a buffer with unread bytes in it.
    attrs.st_size = 100;
    EXPECT_EQ(read_in_file(path.c_str(), 0, &attrs, 1, &st), nullptr);
    EXPECT_EQ(st, QNFWA1071E);
}

TEST(FileReadIn, FilesOf4GiBOrMoreAreRefusedNotWrapped) {
    TempDir dir;
    // Sparse: the size is there, the blocks are not.
    const struct {
        // In 32 bits 0x100000000 would wrap to 0 and 0x100000005 to 5. 0xffffffff still fits, but
        // one more byte for the NUL would wrap it to 0, so it is refused as well.
        off_t size;
    } cases[] = {{0x100000000LL}, {0xffffffffLL}, {0x100000005LL}};
    for (const auto& c : cases) {
        const std::string path = dir.path("big");
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        close(fd);
        unsigned long st = 0;
        errno = 0;
        EXPECT_EQ(read_in_file(path.c_str(), 0, nullptr, 0, &st), nullptr) << c.size;
        EXPECT_EQ(st, QNFWA1071E) << c.size;
        EXPECT_EQ(errno, EFBIG) << c.size;
    }

    // Given attributes are held to the same limit.
    const std::string small = dir.write("small", "xyz");
    struct stat attrs {};
    ASSERT_EQ(stat(small.c_str(), &attrs), 0);
    attrs.st_size = static_cast<off_t>(0x100000000LL);  // given, on a small file
    unsigned long st = 0;
    EXPECT_EQ(read_in_file(small.c_str(), 0, &attrs, 1, &st), nullptr);
    EXPECT_EQ(st, QNFWA1071E);
}

TEST(FileReadIn, DescriptorStaysOpenOnSuccessAndClosesOnFailure) {
    TempDir dir;
    const int fd = open(dir.write("f", "hello").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned long st = 1;
    char* buf = read_in_fd(fd, 0, nullptr, 0, &st);
    ASSERT_NE(buf, nullptr);
    EXPECT_STREQ(buf, "hello");
    free_readin_file(buf);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);  // still open
    close(fd);

    // A directory can be opened but not read, which forces the failure. After it the caller must
    // not close dfd, as the number may already belong to another file.
    const int dfd = open(dir.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dfd, 0);
    EXPECT_EQ(read_in_fd(dfd, 0, nullptr, 0, &st), nullptr);
    EXPECT_EQ(st, QNFWA1064E);
    errno = 0;
    EXPECT_EQ(fcntl(dfd, F_GETFD), -1);  // closed by the reader
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
