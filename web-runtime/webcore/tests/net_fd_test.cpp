/*
 * Checks that kvw_fd_raise moves a descriptor to a number at or above a configured minimum, and
 * that the limit locks are handed out in turn. Both depend on settings made by
 * kvw_fd_set_min_sock, which outlast a single test. The fixture therefore sets them back to zero
 * after each test, which switches the feature off for the next one.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "webcore/kvw_fd.h"

namespace {

// After a move the numbers differ, so identity is taken from device and inode. A failing fstat
// counts as not the same.
bool same_file(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// F_GETFD changes nothing and fails on a number that is not open.
bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

class NetFd : public ::testing::Test {
  protected:
    void TearDown() override { kvw_fd_set_min_sock(0, 0); }
};

TEST_F(NetFd, RaiseMovesLowDescriptorsAboveTheMinimum) {
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The descriptor has to start below the minimum of 200, or there would be nothing to move.
    ASSERT_LT(fd, 200);
    EXPECT_EQ(kvw_fd_raise(fd), fd);  // feature off: unchanged

    int keep = dup(fd);  // to compare with after the move
    kvw_fd_set_min_sock(200, 4);
    EXPECT_EQ(kvw_fd_get_min_sock(), 200);
    int raised = kvw_fd_raise(fd);
    EXPECT_GE(raised, 200);
    EXPECT_FALSE(is_open(fd));  // the low number is free again
    EXPECT_TRUE(same_file(raised, keep));
    EXPECT_EQ(kvw_fd_raise(raised), raised);  // already high enough
    EXPECT_EQ(kvw_fd_raise(-1), -1);
    close(raised);
    close(keep);
}

TEST_F(NetFd, FailedDuplicationKeepsTheDescriptor) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur > 1000000) GTEST_SKIP() << "descriptor limit too high to exceed";
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // A minimum beyond the descriptor limit cannot be reached.
    kvw_fd_set_min_sock(static_cast<int>(rl.rlim_cur) + 10, 1);
    // When no higher number can be had, the caller gets its own descriptor back, still open, so
    // the connection is not lost.
    EXPECT_EQ(kvw_fd_raise(fd), fd);
    EXPECT_TRUE(is_open(fd));
    close(fd);
}

TEST_F(NetFd, LimitLocksOnlyWhenEnabled) {
    // With the feature off there is no lock to take. The unlock accepts that null, so callers can
    // pair the two calls without a test.
    EXPECT_EQ(kvw_fd_limit_lock(), nullptr);
    kvw_fd_limit_unlock(nullptr);

    kvw_fd_set_min_sock(64, 2);
    pthread_mutex_t* a = kvw_fd_limit_lock();
    ASSERT_NE(a, nullptr);
    pthread_mutex_t* b = kvw_fd_limit_lock();  // round robin: the other lock
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(pthread_mutex_trylock(a), EBUSY);  // really held
    kvw_fd_limit_unlock(b);
    kvw_fd_limit_unlock(a);
    // Taking the mutex now succeeds, which proves that the unlock released it; it is then given
    // back by hand.
    EXPECT_EQ(pthread_mutex_trylock(a), 0);
    pthread_mutex_unlock(a);
}

}  // namespace
