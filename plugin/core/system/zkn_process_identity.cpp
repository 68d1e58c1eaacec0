/*
 * Translates between user and group names and numeric ids, and uses those lookups to move the
 * process to another user. The ownership change resolves the user, then sets the groups, and
 * changes the user id last, because setting groups needs the privilege that setuid gives away.
 * Failed lookups and system calls are logged where they happen and come back as a status. A later
 * step may fail after an earlier one has taken effect.
 */
#include "zkn/zkn_process_identity.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_sys_error.h"

namespace {
constexpr size_t kBufferSize = 4096;
}

// The record's strings live in the local buffer, so only the number leaves the function. A null
// name, a lookup error and an unknown name all end in the same status, and uid is then left
// unwritten.
unsigned long zkn_user_name_to_id(const char* name, int* uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[kBufferSize];
    if (name == nullptr || getpwnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0468E, name != nullptr ? name : "");
        return DVZIC0451E;
    }
    *uid = static_cast<int>(found->pw_uid);
    return 0;
}

unsigned long zkn_group_name_to_id(const char* name, int* gid) {
    struct group entry;
    struct group* found = nullptr;
    char buffer[kBufferSize];
    if (name == nullptr || getgrnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0469E, name != nullptr ? name : "");
        return DVZIC0452E;
    }
    *gid = static_cast<int>(found->gr_gid);
    return 0;
}

// The name is duplicated because the record points into a buffer on the stack; the caller releases
// it with free. When the lookup fails, name is not written.
unsigned long zkn_user_id_to_name(int uid, char** name) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[kBufferSize];
    if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0480E, static_cast<unsigned>(uid));
        return DVZIC0451E;
    }
    *name = strdup(found->pw_name);
    return *name != nullptr ? 0 : DVZIC0012E;
}

unsigned long zkn_group_id_to_name(int gid, char** name) {
    struct group entry;
    struct group* found = nullptr;
    char buffer[kBufferSize];
    if (getgrgid_r(static_cast<gid_t>(gid), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0481E, static_cast<unsigned>(gid));
        return DVZIC0452E;
    }
    *name = strdup(found->gr_name);
    return *name != nullptr ? 0 : DVZIC0012E;
}

namespace {

// Takes the saved errno as an argument, since building the message may change it.
void logSystemFailure(unsigned long code, int id, int error) {
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, code, id, zkn_sys_error_utf8_string(error), error);
}

// Sets the primary group and the supplementary list from the group text.
unsigned long switchGroups(const char* user, const char* groups) {
    // strtok_r writes into the text it splits, so it works on a copy.
    char* copy = strdup(groups);
    if (copy == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0012E);
        return DVZIC0012E;
    }
    gid_t list[ZKN_MAX_SUPPLEMENTARY_GROUPS + 1];  // the primary group and the supplementary ones
    int count = 0;
    unsigned long status = 0;
    char* save = nullptr;
    for (char* name = strtok_r(copy, " \t,", &save); name != nullptr && status == 0;
         name = strtok_r(nullptr, " \t,", &save)) {
        // Tested before the lookup, so a name beyond the array's room is refused and never stored.
        if (count == ZKN_MAX_SUPPLEMENTARY_GROUPS + 1) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC4065E, user,
                       ZKN_MAX_SUPPLEMENTARY_GROUPS);
            status = DVZIC0452E;
            break;
        }
        int gid = 0;
        status = zkn_group_name_to_id(name, &gid);
        if (status == 0) list[count++] = static_cast<gid_t>(gid);
    }
    free(copy);
    // No group is changed until every name has resolved; text with no names at all succeeds and
    // changes nothing.
    if (status != 0 || count == 0) return status;
    if (setgid(list[0]) != 0) {
        const int error = errno;
        logSystemFailure(DVZIC0470E, static_cast<int>(list[0]), error);
        return DVZIC0448E;
    }
    // The names after the primary group are the supplementary list; with
    // one name the list is that group alone, so a daemon started by root
    // does not keep root's supplementary groups.
    const gid_t* supplementary = count > 1 ? list + 1 : list;
    // For "web,adm log" the primary group is web and the list is adm and log, two entries; for
    // "web" it is web itself, one entry.
    const size_t supplementaryCount = count > 1 ? static_cast<size_t>(count - 1) : 1;
    if (setgroups(supplementaryCount, supplementary) != 0) {
        const int error = errno;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0055E, "setgroups",
                   zkn_sys_error_utf8_string(error), error);
        return DVZIC0448E;
    }
    return 0;
}

}  // namespace

unsigned long zkn_change_process_ownership(const char* user, const char* groups) {
    int uid = 0;
    unsigned long status = zkn_user_name_to_id(user, &uid);
    if (status != 0) return status;
    // A process whose real user id already matches keeps its groups too; the group text is not
    // read.
    if (getuid() == static_cast<uid_t>(uid)) return 0;
    if (groups != nullptr) {
        status = switchGroups(user, groups);
        if (status != 0) return status;
    }
    if (setuid(static_cast<uid_t>(uid)) != 0) {
        const int error = errno;
        logSystemFailure(DVZIC0471E, uid, error);
        return DVZIC0448E;
    }
    // A process that could still become root has not given root up.
    if (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) {
        // This branch is reached through a call that succeeded, so errno holds no reason and EPERM
        // is reported in its place.
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0471E, uid, zkn_sys_error_utf8_string(EPERM),
                   EPERM);
        return DVZIC0448E;
    }
    return 0;
}
