// Time-outs of a connection by request number and pool load.
#include <gtest/gtest.h>

#include "http/server/kx_worker_timeouts.h"

namespace {

// One row of the table: the inputs of a kx_compute_timeouts call, then the results expected of it.
// Rows are filled by position, so a new or moved field means changing each row.
struct Case {
    const char* what;
    int64_t n, busy, threads;
    // tc bounds the first read of request 1, tp that of later requests; a ti above 0 takes the
    // place of tc for readWrite.
    int64_t tc, tp, ti;
    bool reductionOff;
    int64_t first, readWrite, keepAlive;
    bool allowed;
};

TEST(ConnTimeouts, TableOfLoadsAndRequests) {
    // With 3 of 20 threads busy (15 %), 85 % is left: 20 s becomes 17 and 120 s becomes 102.
    // Fractions are cut (half of 5 s is 2), and readWrite stops shrinking at a fifth: 24 s at 90 %
    // busy, not 12.
    const Case cases[] = {
        // what                       n  busy thr  Tc   Tp  Ti  off   first rw  keep allowed
        {"idle, first request",       1, 1,   20,  120, 5,  0,  false, 120, 120, 5, true},
        {"idle, second request",      2, 1,   20,  120, 5,  0,  false, 5,   120, 5, true},
        {"intra time-out wins",       2, 1,   20,  120, 5,  7,  false, 5,   7,   5, true},
        {"just above 10 %",           2, 3,   20,  120, 20, 0,  false, 17,  102, 17, true},
        {"half busy",                 1, 10,  20,  120, 5,  0,  false, 60,  60,  2, true},
        {"80 % busy",                 2, 16,  20,  120, 5,  0,  false, 1,   24,  1, true},
        {"90 % busy closes",          2, 18,  20,  120, 5,  0,  false, 1,   24,  0, false},
        {"90 % busy, Tp 0 -> 1 s",    2, 18,  20,  120, 0,  0,  false, 1,   24,  0, false},
        {"reduction disabled",        2, 20,  20,  120, 5,  0,  true,  5,   120, 5, true},
        {"one thread is always busy", 2, 1,   1,   120, 5,  0,  false, 1,   24,  0, false},
        {"no keep-alive time",        1, 1,   20,  120, 0,  0,  false, 120, 120, 0, false},
    };
    for (const Case& c : cases) {
        // The request limit of 100 lies above each n here, so no row loses keep-alive to it.
        const kx_timeout_settings_t s{c.tc, c.tp, c.ti, 100, c.reductionOff};
        const kx_conn_timeouts_t t = kx_compute_timeouts(s, c.n, c.busy, c.threads);
        EXPECT_EQ(t.firstRead, c.first) << c.what;
        EXPECT_EQ(t.readWrite, c.readWrite) << c.what;
        EXPECT_EQ(t.keepAlive, c.keepAlive) << c.what;
        EXPECT_EQ(t.keepAliveAllowed, c.allowed) << c.what;
    }
}

// One busy thread of 20 leaves keep-alive to the request number alone.
TEST(ConnTimeouts, RequestLimitEndsTheConnectionAtItsNumber) {
    const kx_timeout_settings_t s{120, 5, 0, 100, false};
    EXPECT_TRUE(kx_compute_timeouts(s, 99, 1, 20).keepAliveAllowed);
    EXPECT_FALSE(kx_compute_timeouts(s, 100, 1, 20).keepAliveAllowed);
    // The first request never counts against the limit.
    const kx_timeout_settings_t one{120, 5, 0, 1, false};
    EXPECT_TRUE(kx_compute_timeouts(one, 1, 1, 20).keepAliveAllowed);
    EXPECT_FALSE(kx_compute_timeouts(one, 2, 1, 20).keepAliveAllowed);
}

}  // namespace
