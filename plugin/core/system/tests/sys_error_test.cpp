/*
 * Checks that error numbers map to their statuses and that each thread keeps its own message text.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>

#include "pic_msgs.h"
#include "zkn/zkn_sys_error.h"

namespace {

// ENOMEM and ENOSPC share one status, and EPERM has no case of its own, so it takes the general
// one.
TEST(ZKNSysError, StatusTable) {
    struct Case {
        int error;
        unsigned long status;
    } cases[] = {{0, 0},
                 {ENOENT, DVZIC0051E},
                 {ENOMEM, DVZIC0012E},
                 {ENOSPC, DVZIC0012E},
                 {EACCES, DVZIC0052E},
                 {ENOTDIR, DVZIC0053E},
                 {EINVAL, DVZIC0053E},
                 {EPERM, DVZIC0054E}};
    for (const auto& c : cases) EXPECT_EQ(zkn_sys_status(c.error), c.status) << c.error;
}

TEST(ZKNSysError, PerThreadTexts) {
    // Copied, because the next call on this thread may overwrite the returned buffer.
    std::string mine = zkn_sys_error_utf8_string(ENOENT);
    EXPECT_EQ(mine, strerror(ENOENT));
    std::string theirs;
    std::thread other([&] { theirs = zkn_sys_error_utf8_string(EACCES); });
    other.join();
    EXPECT_EQ(theirs, strerror(EACCES));
    EXPECT_EQ(std::string(zkn_sys_error_utf8_string(ENOENT)), mine);
}

}  // namespace
