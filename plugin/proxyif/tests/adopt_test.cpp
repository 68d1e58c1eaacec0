// Starting after an unclean end: the daemon adopts its own objects, makes a
// partial set consistent, and refuses objects it did not make.
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include "pic_msgs.h"
#include "support/ipc_fixture.h"
#include "zkn/proxyif/zkn_proxyif_request_manager.h"

namespace {

using zkntest::IPCFixture;

// Size 0 and no flags only look an object up and create nothing; the result is -1 if there is
// none. Comparing ids before and after a restart shows whether an object was kept or replaced.
int shm_id(const std::string& path, char letter) { return shmget(ftok(path.c_str(), letter), 0, 0); }
int sem_id(const std::string& path, char letter) { return semget(ftok(path.c_str(), letter), 0, 0); }

class Adopt : public IPCFixture {};

TEST_F(Adopt, UncleanEndIsAdoptedWithNewSemaphoresAndFreeWorkers) {
    ASSERT_TRUE(startDaemon());
    int pm = shm_id(path, 'p'), ws = shm_id(path, 'w'), ps = sem_id(path, 'q'), xs = sem_id(path, 'x');
    // Leave a worker as a crashed run would: taken, served, cleaned.
    auto* p = static_cast<unsigned char*>(shmat(pm, nullptr, 0));
    // The states follow the 100-byte header and the records follow the states: with 4 workers, at
    // bytes 100 and 116.
    auto* states = reinterpret_cast<int32_t*>(p + 100);
    auto* records = reinterpret_cast<zkn_worker_info*>(p + 100 + 4 * workers);
    states[1] = ZKN_WORKER_CLEANED;
    records[1].inUse = 2;
    records[1].cleaned = 1;
    // SIGKILL leaves the daemon no chance to clean up, so its objects remain. The mapping at p
    // also stays valid, and as the segment is adopted, the checks below see the new daemon's
    // changes through it.
    stopDaemon(SIGKILL);
    ASSERT_TRUE(startDaemon());
    // The ready file holds 1 after an adoption; the partial set further down, which is built anew,
    // gives 0.
    EXPECT_EQ(zkntest::slurp(ready), "1\n");
    EXPECT_EQ(shm_id(path, 'p'), pm) << "segments adopted";
    EXPECT_EQ(shm_id(path, 'w'), ws);
    EXPECT_NE(sem_id(path, 'q'), ps) << "semaphore sets re-created";
    EXPECT_NE(sem_id(path, 'x'), xs);
    EXPECT_EQ(states[1], ZKN_WORKER_FREE);
    EXPECT_EQ(records[1].inUse, 0);
    EXPECT_EQ(records[1].cleaned, 0);
    EXPECT_EQ(records[1].semId, sem_id(path, 'x'));
    EXPECT_EQ(reinterpret_cast<zkn_pool_mgr_buffer*>(p)->semSetId, sem_id(path, 'q'));
    // Semaphore 1 counts free workers, and the worker left as cleaned must be among them again.
    EXPECT_EQ(semctl(sem_id(path, 'q'), 1, GETVAL), workers);
    shmdt(p);
}

TEST_F(Adopt, AdoptedWorkerCountAndSizeWin) {
    ASSERT_TRUE(startDaemon());
    stopDaemon(SIGKILL);
    // The new settings differ from the 4 workers of 8192 bytes the first daemon laid out. An
    // existing segment keeps its layout, so the header must still show the old numbers.
    workers = 6;
    workerSize = 2048;
    writeConf();
    ASSERT_TRUE(startDaemon());
    auto* p = static_cast<zkn_pool_mgr_buffer*>(shmat(shm_id(path, 'p'), nullptr, SHM_RDONLY));
    EXPECT_EQ(p->numWorkers, 4);
    EXPECT_EQ(p->workerBufSize, 8192);
    shmdt(p);
}

TEST_F(Adopt, PartialSetIsReplacedWhole) {
    ASSERT_TRUE(startDaemon());
    int pm = shm_id(path, 'p');
    stopDaemon(SIGKILL);
    // Only the slices' segment is taken away, so the surviving records name a segment that no
    // longer exists.
    ASSERT_EQ(shmctl(shm_id(path, 'w'), IPC_RMID, nullptr), 0);
    ASSERT_TRUE(startDaemon());
    EXPECT_EQ(zkntest::slurp(ready), "0\n");
    EXPECT_NE(shm_id(path, 'p'), pm) << "the adopted pool-manager segment was made anew";
    auto* p = static_cast<unsigned char*>(shmat(shm_id(path, 'p'), nullptr, SHM_RDONLY));
    auto* records = reinterpret_cast<zkn_worker_info*>(p + 100 + 4 * workers);
    for (int i = 0; i < workers; ++i) {
        EXPECT_EQ(records[i].shmId, shm_id(path, 'w'));
        EXPECT_EQ(records[i].semId, sem_id(path, 'x'));
        // A slice is the configured worker size plus 32 bytes for its head, so 8192 gives 8224.
        EXPECT_EQ(records[i].memSize, workerSize + 32);
    }
    shmdt(p);
}

TEST_F(Adopt, ObjectsWithOtherModesOrOwnersAreRefused) {
    // Pre-made by "someone else" with group and other access under our key.
    int id = shmget(ftok(path.c_str(), 'p'), 4096, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(id, 0);
    // The manager runs inside the test process, so the exact status can be compared without a
    // daemon in between.
    ZKNProxyIFRequestManager manager;
    ZKNProxyIFSettings s = settings();
    EXPECT_EQ(manager.initialize(s, nullptr), DVZIC0535E);
    EXPECT_EQ(shm_id(path, 'p'), id) << "never removed";
    // Cleared away so that in the second half the semaphore set is the one foreign object.
    shmctl(id, IPC_RMID, nullptr);

    if (geteuid() != 0) GTEST_SKIP() << "objects of another account need root to make";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);  // the other account finds the path too
    int other = semget(ftok(path.c_str(), 'q'), 2, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(other, 0);
    struct semid_ds ds;
    union {
        int val;
        struct semid_ds* buf;
    } arg;
    arg.buf = &ds;
    ASSERT_EQ(semctl(other, 0, IPC_STAT, arg), 0);
    // The change of account is confined to a child, as it could not be taken back here. The child
    // leaves by _exit, which skips the test framework's cleanup: 0 means refused as expected, 1
    // that setuid failed, 2 any other status.
    pid_t child = fork();
    if (child == 0) {
        // Made by another account: the daemon must not take or remove it.
        if (setuid(65534) != 0) _exit(1);
        ZKNProxyIFRequestManager m;
        _exit(m.initialize(s, nullptr) == DVZIC0535E ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The same id proves that the set was neither removed nor replaced.
    EXPECT_EQ(sem_id(path, 'q'), other);
    semctl(other, 0, IPC_RMID);
}

}  // namespace
