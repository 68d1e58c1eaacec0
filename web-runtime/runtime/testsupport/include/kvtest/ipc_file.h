// A file that names a test's own pool of SysV objects (the plug-in's
// interface keys its semaphores and segments by ftok on the file). ftok
// keeps only part of the file's inode and device, so the file of another
// test running at the same time, or one whose objects a killed test left
// behind, can give the same keys, and the pool rightly refuses objects it
// did not make. A file whose keys name no object yet is taken; the refused
// ones are kept until then so that their inodes are not given again.
//
//   ipc = kvtest::free_ipc_file(root + "/work/ipc");
#ifndef KVTEST_IPC_FILE_H
#define KVTEST_IPC_FILE_H

#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace kvtest {

// No semaphore set and no segment exists under the keys of the file for
// the pool's letters.
inline bool ipc_keys_are_free(const std::string& file) {
    for (char letter : {'p', 'w', 'q', 'x'}) {
        const key_t key = ftok(file.c_str(), letter);
        if (key == -1) return false;
        if (shmget(key, 0, 0) != -1 || errno != ENOENT) return false;
        if (semget(key, 0, 0) != -1 || errno != ENOENT) return false;
    }
    return true;
}

// An empty file at path, or at path followed by a number, whose keys are
// free; "" when twenty tries found none.
inline std::string free_ipc_file(const std::string& path) {
    std::vector<std::string> refused;
    std::string found;
    for (int attempt = 0; attempt < 20 && found.empty(); ++attempt) {
        const std::string file = attempt == 0 ? path : path + std::to_string(attempt);
        std::ofstream(file) << "";
        if (ipc_keys_are_free(file)) found = file;
        else refused.push_back(file);
    }
    for (const std::string& file : refused) unlink(file.c_str());
    return found;
}

}  // namespace kvtest

#endif
