/*
 * Writes the process id to a .pid file in the log directory and removes it again. The path built
 * on creation is kept in one static pointer, which the removal and the path query read. Creation
 * therefore has to come first.
 */
#include "zkn/zkn_pid_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_sys_error.h"

namespace {
char* zkn_pid_file_name = nullptr;
}

unsigned long zkn_create_pid_file(const char* name) {
    ZKN_ASSERT(name);
    free(zkn_pid_file_name);
    zkn_pid_file_name = nullptr;
    const char* directory = zkn_get_path(ZKN_VAR_LOG_DIR);
    if (asprintf(&zkn_pid_file_name, "%s/%s.pid", directory != nullptr ? directory : "", zkn_basename(name)) < 0) {
        // asprintf leaves the pointer undefined on failure, so it is reset before a later call can
        // free it.
        zkn_pid_file_name = nullptr;
        return DVZIC0012E;
    }
    // Never follow a link planted where the pid file goes.
    int fd = open(zkn_pid_file_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0005E, zkn_pid_file_name,
                   zkn_sys_error_utf8_string(error), error);
        return DVZIC0054E;
    }
    dprintf(fd, "%d\n", static_cast<int>(getpid()));
    close(fd);
    return 0;
}

unsigned long zkn_remove_pid_file(void) {
    ZKN_ASSERT(zkn_pid_file_name);
    return zkn_file_remove(zkn_pid_file_name);
}

// Null before the first creation; the next creation frees the string returned here.
const char* zkn_pid_file_path(void) { return zkn_pid_file_name; }
