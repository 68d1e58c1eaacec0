// The pool as a second process sees it, byte by byte against the layout
// tables, the objects' modes and owners as the kernel lists them, and their
// removal.
#include <pwd.h>
#include <string.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "support/ipc_fixture.h"
#include "zkn/proxyif/zkn_worker_pool.h"

namespace {

using zkntest::IPCFixture;

int32_t at(const unsigned char* base, size_t offset) {
    int32_t v;
    memcpy(&v, base + offset, 4);
    return v;
}

struct SysvEntry {
    unsigned perms = 0;
    long uid = -1, cuid = -1;
    long nsems = -1;
    bool found = false;
};

// The kernel's own listing (what ipcs prints): id, mode and owners.
SysvEntry listed(const char* file, int id, bool shm) {
    std::istringstream in(zkntest::slurp(file));
    std::string line;
    std::getline(in, line);
    SysvEntry e;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        long key, ident, a, b, c, d, g;
        unsigned perms;
        f >> key >> ident >> std::oct >> perms >> std::dec;
        if (ident != id) continue;
        e.found = true;
        e.perms = perms;
        if (shm) {
            long size, cpid, lpid, nattch;
            f >> size >> cpid >> lpid >> nattch >> e.uid >> a >> e.cuid;
        } else {
            f >> e.nsems >> e.uid >> a >> e.cuid;
        }
        (void)b, (void)c, (void)d, (void)g;
    }
    return e;
}

long round_page(long n) {
    long page = getpagesize();
    return (n + page - 1) / page * page;
}

class PoolLayout : public IPCFixture, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(PoolLayout, SecondProcessSeesTheTables) {
    workers = GetParam().first;
    workerSize = GetParam().second;
    std::string extra;
    uid_t owner = geteuid();
    if (geteuid() == 0) {
        // As root the web server's account differs from the daemon's.
        struct passwd* pw = getpwnam("nobody");
        ASSERT_NE(pw, nullptr);
        owner = pw->pw_uid;
        extra = "web-server-user = nobody\n";
    }
    writeConf(extra);
    ASSERT_TRUE(startDaemon());

    int pm = shmget(ftok(path.c_str(), 'p'), 0, 0);
    int ws = shmget(ftok(path.c_str(), 'w'), 0, 0);
    int ps = semget(ftok(path.c_str(), 'q'), 0, 0);
    int xs = semget(ftok(path.c_str(), 'x'), 0, 0);
    ASSERT_GE(pm, 0);
    ASSERT_GE(ws, 0);
    ASSERT_GE(ps, 0);
    ASSERT_GE(xs, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(pm, IPC_STAT, &ds), 0);
    EXPECT_EQ(static_cast<long>(ds.shm_segsz), round_page(356 + 44 * workers));
    ASSERT_EQ(shmctl(ws, IPC_STAT, &ds), 0);
    EXPECT_EQ(static_cast<long>(ds.shm_segsz), round_page(static_cast<long>(workers) * (workerSize + 32)));

    auto* p = static_cast<unsigned char*>(shmat(pm, nullptr, SHM_RDONLY));
    auto* w = static_cast<unsigned char*>(shmat(ws, nullptr, SHM_RDONLY));
    ASSERT_NE(p, reinterpret_cast<unsigned char*>(-1));
    ASSERT_NE(w, reinterpret_cast<unsigned char*>(-1));
    char real[4096];
    ASSERT_NE(realpath(path.c_str(), real), nullptr);
    char name[60] = {};
    memcpy(name, real, strnlen(real, 60));
    EXPECT_EQ(at(p, 0), 1);
    EXPECT_EQ(at(p, 4), 0);
    EXPECT_EQ(memcmp(p + 8, name, 60), 0);
    EXPECT_EQ(at(p, 68), ps);
    EXPECT_EQ(at(p, 72), 0);
    EXPECT_EQ(at(p, 76), 1);
    EXPECT_EQ(at(p, 80), 0);
    EXPECT_EQ(at(p, 92), workers);
    EXPECT_EQ(at(p, 96), workerSize);
    for (int i = 0; i < workers; ++i) {
        EXPECT_EQ(at(p, 100 + 4 * i), 1) << "state of " << i;
        size_t r = 100 + 4 * workers + 40 * i;
        int32_t start = i * (workerSize + 32);
        const int32_t expected[10] = {i, 0, 0, 0, ws, start, workerSize + 32, xs, 2 * i, 2 * i + 1};
        for (int f = 0; f < 10; ++f) EXPECT_EQ(at(p, r + 4 * f), expected[f]) << "worker " << i << " field " << f;
        EXPECT_EQ(at(w, start), i);
        for (int f : {4, 12, 16, 24, 28}) EXPECT_EQ(at(w, start + f), 0) << "slice " << i << " offset " << f;
    }
    EXPECT_EQ(semctl(ps, 1, GETVAL), workers);
    EXPECT_EQ(semctl(ps, 0, GETVAL), 0);
    shmdt(p);
    shmdt(w);

    for (auto [file, id, shm] : {std::tuple{"/proc/sysvipc/shm", pm, true}, std::tuple{"/proc/sysvipc/shm", ws, true},
                                 std::tuple{"/proc/sysvipc/sem", ps, false}, std::tuple{"/proc/sysvipc/sem", xs, false}}) {
        SysvEntry e = listed(file, id, shm);
        ASSERT_TRUE(e.found) << id;
        EXPECT_EQ(e.perms & 0777, 0600u) << id;
        EXPECT_EQ(e.uid, static_cast<long>(owner)) << id;
        EXPECT_EQ(e.cuid, static_cast<long>(geteuid())) << id;
    }

    // The pool set has three semaphores, one beyond the lock and the
    // free-worker count: the daemon's liveness, 1 while it runs; the worker
    // set has the two per worker.
    EXPECT_EQ(listed("/proc/sysvipc/sem", ps, false).nsems, 3);
    EXPECT_EQ(listed("/proc/sysvipc/sem", xs, false).nsems, 2L * workers);
    EXPECT_EQ(semctl(ps, ZKNWorkerPool::kAliveSemNum, GETVAL), 1);

    stopDaemon(SIGKILL);  // leaves the objects behind
    // The kernel took the killed daemon's liveness back; lock and count
    // stay as they were.
    EXPECT_EQ(semctl(ps, ZKNWorkerPool::kAliveSemNum, GETVAL), 0);
    EXPECT_EQ(semctl(ps, 0, GETVAL), 0);
    EXPECT_EQ(semctl(ps, 1, GETVAL), workers);
    ZKNWorkerPool::cleanupPool(path.c_str());
    EXPECT_EQ(shmget(ftok(path.c_str(), 'p'), 0, 0), -1);
    EXPECT_EQ(shmget(ftok(path.c_str(), 'w'), 0, 0), -1);
    EXPECT_EQ(semget(ftok(path.c_str(), 'q'), 0, 0), -1);
    EXPECT_EQ(semget(ftok(path.c_str(), 'x'), 0, 0), -1);
}

// What the plug-in side reads from the pool set: a set of two, as a daemon
// without the liveness count makes it, is attached and says nothing about
// its daemon; a set of three says "gone" only when the third is 0.
TEST_F(IPCFixture, PoolSetOfTwoOrThreeIsAttachedAndOnlyThreeTellsDeath) {
    key_t key = ftok(path.c_str(), 'q');
    ASSERT_NE(key, -1);
    struct Case {
        int count;
        int alive;
        bool gone;
    } cases[] = {{2, 0, false}, {3, 1, false}, {3, 0, true}};
    for (const Case& c : cases) {
        const int set = semget(key, c.count, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(set, 0) << c.count;
        if (c.count == 3) {
            ASSERT_EQ(semctl(set, ZKNWorkerPool::kAliveSemNum, SETVAL, c.alive), 0);
        }
        {
            ZKNIPCGuard guard(ZKNIPCGuard::Plugin, geteuid(), geteuid(), path.c_str());
            ZKNWorkerPool pool(guard);
            EXPECT_EQ(pool.initPoolSemaphores(false, false), 0u) << c.count;
            EXPECT_EQ(pool.peerGone(), c.gone) << c.count << " " << c.alive;
        }
        semctl(set, 0, IPC_RMID);
    }
}

INSTANTIATE_TEST_SUITE_P(TwoSizes, PoolLayout, ::testing::Values(std::pair{4, 8192}, std::pair{16, 1000}));

}  // namespace
