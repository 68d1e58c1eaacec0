// The interface id file the plug-in and the proxy derive their shared
// memory and semaphore keys from.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kv/kv_svc.h"
#include "zkn/proxyif/zkn_worker_pool.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn/zkn_sys_error.h"
#include "zkn_config_io.h"
#include "zkn_owner_changes.h"
#include "zkn_proxy_config.h"
#include "zkn_web_config.h"
#include "kv/kv_safe_path.h"

namespace {

const char* const kIdFile = "proxy.sm";

}  // namespace

unsigned long ZKNProxyConfig::configureProxyIF() {
    const std::string& path = zkncfg_paths().configFile;
    const char* upath = zkncfg_paths().uConfigFile.c_str();
    const std::string id = zkncfg_dir(ZKN_SM_DIR) + kIdFile;
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_WRITE, &status);
    if (f == nullptr) {
        m_io->display(DVZCO0233E, upath);
        return status != 0 ? status : DVZCO0233E;
    }
    if (zknStzAddStanza(f, "proxy-if") != 1 || f->status != 0) {
        m_io->display(DVZCO0234E, "proxy-if", upath);
        zknStzFileClose(f);
        return DVZCO0236E;
    }
    if (zknStzAddEntry(f, "id", id.c_str()) != 1 || f->status != 0) {
        m_io->display(DVZCO0235E, "id", "proxy-if", upath);
        zknStzFileClose(f);
        return DVZCO0236E;
    }
    // The web server's account owns the interface's shared memory beside the
    // proxy: the account its first protected host runs as, or the caller's
    // where the web server runs without root rights too.
    std::string webUser = m_recordSystemUser ? m_systemUser : "";
    if (webUser.empty() && m_webConfig != nullptr) {
        std::string selected;
        m_webConfig->getVirtualHosts(selected, nullptr);
        const std::vector<std::string> hosts = zkncfg_split_list(selected);
        if (!hosts.empty()) m_webConfig->getUserName(hosts.front(), webUser);
    }
    if (!webUser.empty() && (zknStzAddEntry(f, "web-server-user", zkncfg_to_lcp(webUser).c_str()) != 1 || f->status != 0)) {
        m_io->display(DVZCO0235E, "web-server-user", "proxy-if", upath);
        zknStzFileClose(f);
        return DVZCO0236E;
    }
    zknStzFileClose(f);
    // The directory is the proxy account's: reached without a link it could
    // have planted, and the file itself changed through its descriptor, so
    // that nothing outside is emptied or given away. An existing file keeps
    // its inode, so the keys derived from it stay the same; one with another
    // name elsewhere (a hard link) is not emptied.
    KvSafeFd dir, fd;
    int error = kv_safe_open_directory(zkncfg_dir(ZKN_SM_DIR), &dir);
    if (error == 0) error = kv_safe_open_for_writing_at(dir.get(), kIdFile, O_WRONLY | O_CREAT | O_TRUNC, 0644, &fd);
    if (error != 0) {
        m_io->display(DVZIC1015E, zkncfg_to_utf8(id).c_str(), zkn_sys_error_utf8_string(error), error);
        return DVZCO0226E;
    }
    if (zkncfg_owner_changes_possible(*m_io)) {
        const passwd* pw = getpwnam(zkncfg_to_lcp(m_systemUser).c_str());
        const group* gr = getgrnam(zkncfg_to_lcp(m_systemGroup).c_str());
        if (pw != nullptr && gr != nullptr && fchown(fd.get(), pw->pw_uid, gr->gr_gid) != 0) {
            // Not reported: the proxy then finds a file it cannot use and says so.
        }
    }
    return 0;
}

unsigned long ZKNProxyConfig::unconfigureProxyIF() {
    // The interprocess objects are those whose keys derive from the file in
    // the directory itself, never from what a planted link leads to: the
    // keys are taken through the file's descriptor.
    KvSafeFd dir;
    if (const int error = kv_safe_open_directory(zkncfg_dir(ZKN_SM_DIR), &dir)) return zkn_sys_status(error);
    const KvSafeFd fd(openat(dir.get(), kIdFile, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
        ZKNWorkerPool::cleanupPool(("/proc/self/fd/" + std::to_string(fd.get())).c_str());
    return unlinkat(dir.get(), kIdFile, 0) == 0 ? 0 : zkn_sys_status(errno);
}
