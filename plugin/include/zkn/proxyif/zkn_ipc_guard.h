/* Who may own the interface's IPC objects. Objects are made 0600 by the
 * daemon and handed to the web server's account; anything else found under
 * the keys (another creator, group or other bits, or another pool's path in
 * the header) is refused with 0x35f02217 and logged with key and path. */
#ifndef ZKN_IPC_GUARD_H
#define ZKN_IPC_GUARD_H

#include <sys/ipc.h>
#include <sys/types.h>
#include <unistd.h>

class ZKNIPCGuard {
public:
    enum Side { Daemon, Plugin };
    /* Daemon: creator must be the own account; on creation the objects are
     * given to owner_uid (the web server's account). Plug-in: the creator
     * must be creator_uid (the daemon's account) or root. */
    ZKNIPCGuard(Side side, uid_t creator_uid, uid_t owner_uid, const char* path);

    unsigned long check(const struct ipc_perm& perm, key_t key) const;
    /* Gives a freshly created object to the web server's account. */
    void adjust(struct ipc_perm* perm) const;
    bool handsOver() const { return m_owner != geteuid(); }
    /* The path as the pool header stores it: its real path, cut to 60. */
    const char* poolName() const { return m_name; }
    const char* path() const { return m_path; }
    unsigned long refuse(key_t key) const;

private:
    Side m_side;
    uid_t m_creator;
    uid_t m_owner;
    char m_path[4096];
    char m_name[61];
};

#endif
