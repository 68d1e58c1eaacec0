// The upgrade run: the version check, the old policy replica, the template
// merge and the handlers in their order, all on a working copy of the file
// that replaces it only when every step succeeded.
#include "zkn/config/zkn_upgrade_mgr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv/kv_printf.h"
#include "kv/kv_svc.h"
#include "pco_msgs.h"
#include "pic_msgs.h"
#include "zkn/config/zkn_config_file.h"
#include "zkn/config/zkn_upgrade_handler.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_sys_error.h"

using namespace zkn_upgrade;

namespace {

// Any other value in m_initialized means that no list exists yet; static storage starts at zero,
// so the first registration creates it.
constexpr uint64_t kRegistryMarker = 0x45124578;

// An empty file is a success with empty data. After a read error the returned text may be partial,
// so callers test ok before using it.
std::string readWhole(const std::string& path, bool& ok) {
    std::string data;
    FILE* in = fopen(path.c_str(), "rb");
    ok = in != nullptr;
    if (!ok) return data;
    char buffer[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, n);
    ok = ferror(in) == 0;
    fclose(in);
    return data;
}

// A private copy of the configuration beside it, for the steps to edit.
uint32_t makeWorkingCopy(const std::string& configPath, std::string& work) {
    bool ok = false;
    const std::string data = readWhole(configPath, ok);
    if (!ok) return kCannotOpen;
    // mkostemp replaces the six X characters in place, so work then holds the real name for the
    // caller to edit and remove.
    work = configPath + ".upgrade.XXXXXX";
    const int fd = mkostemp(work.data(), O_CLOEXEC);
    if (fd < 0) return static_cast<uint32_t>(zkn_sys_status(errno));
    // A short write and a result of -1 both fail this test, because -1 becomes a huge size_t.
    ok = static_cast<size_t>(write(fd, data.data(), data.size())) == data.size();
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    ok = close(fd) == 0 && ok;
    return ok ? 0 : kSystemRoutineFailed;
}

// The template merge saves through ZKNConfigFile, which leaves a ".bck" beside the working copy,
// so that goes as well. A name that does not exist is ignored.
void removeWorkingCopy(const std::string& work) {
    unlink(work.c_str());
    unlink((work + ".bck").c_str());
}

}  // namespace

// These two need to stay without a dynamic initialiser: one running after a handler had registered
// would wipe the list.
std::vector<ZKNUpgradeHandler*>* ZKNUpgradeMgr::m_registeredUpgradeHandlers;
uint64_t ZKNUpgradeMgr::m_initialized;

// Compares part by part as numbers, so "6.10" is above "6.9". The shorter version is filled up
// with zeros, which makes "5.1" equal to "5.1.0". Characters other than digits and dots are
// skipped: the part "1b2" reads as 12.
int zkn_upgrade_version_compare(const std::string& a, const std::string& b) {
    const auto part = [](const std::string& text, size_t& at) {
        unsigned long value = 0;
        for (; at < text.size() && text[at] != '.'; ++at)
            if (text[at] >= '0' && text[at] <= '9') value = value * 10 + static_cast<unsigned long>(text[at] - '0');
        // Steps over the dot; at the end of the text the position stays put, and further calls
        // return 0.
        if (at < text.size()) ++at;
        return value;
    };
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() || j < b.size()) {
        const unsigned long x = part(a, i);
        const unsigned long y = part(b, j);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

uint32_t ZKNUpgradeMgr::registerUpgradeHandler(ZKNUpgradeHandler* handler) {
    // Runs from static initialisers: the list is found through the marker
    // word in zero-initialised storage, never a constructed object.
    if (m_initialized != kRegistryMarker) {
        m_registeredUpgradeHandlers = new std::vector<ZKNUpgradeHandler*>();
        m_initialized = kRegistryMarker;
    }
    m_registeredUpgradeHandlers->push_back(handler);
    return 0;
}

// Gives an empty list when no handler has registered, so the run needs no special case and the
// unset pointer is not followed.
const std::vector<ZKNUpgradeHandler*>& ZKNUpgradeMgr::handlers() {
    static const std::vector<ZKNUpgradeHandler*> none;
    return m_initialized == kRegistryMarker ? *m_registeredUpgradeHandlers : none;
}

uint32_t ZKNUpgradeMgr::loadVersion(const std::string& configPath, std::string& version) {
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(configPath.c_str(), ZKN_STZ_READ_ONLY, &status);
    if (f == nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0233E, configPath.c_str());
        return status != 0 ? status : kCannotOpen;
    }
    if (zknStzMoveEntry(f, "zknconfig", "version") == 1) version = f->value != nullptr ? f->value : "";
    // The status has to be taken before the close. It separates a file without the entry, which is
    // fine, from one that could not be read.
    status = f->status;
    zknStzFileClose(f);
    if (status != 0) return status;
    // A missing entry and an empty one both count as the default version, so a file that carries
    // no version can still be compared.
    if (version.empty()) version = ZKN_UPGRADE_DEFAULT_VERSION;
    return 0;
}

// Called on the working copy after the last handler, so the new version reaches the real file only
// together with all the other changes.
uint32_t ZKNUpgradeMgr::saveVersion(const std::string& configPath, const std::string& version) {
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(configPath.c_str(), ZKN_STZ_READ_WRITE, &status);
    if (f == nullptr) {
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0233E, configPath.c_str());
        return status != 0 ? status : kCannotOpen;
    }
    zknStzAddStanza(f, "zknconfig");
    // The outcome of the add is taken from the file status, not from the call's result.
    if (f->status != 0) {
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0234E, "zknconfig",
                        configPath.c_str());
        zknStzFileClose(f);
        return kOptionsMissing;
    }
    zknStzAddEntry(f, "version", version.c_str());
    if (f->status != 0) {
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0235E, "version", "zknconfig",
                        configPath.c_str());
        zknStzFileClose(f);
        return kOptionsMissing;
    }
    zknStzFileClose(f);
    return 0;
}

uint32_t ZKNUpgradeMgr::removePolicyDatabase() {
    const char* dir = zkn_get_path(ZKN_DB_DIR);
    // No separator is put between the two, so the directory has to end in one.
    const std::string path = std::string(dir != nullptr ? dir : "") + "kvsarnik.db";
    struct stat st;
    // Nothing at this path means nothing to remove, which is success.
    if (stat(path.c_str(), &st) != 0) return 0;
    // An older release kept a downloaded replica of the policy in this file.
    // This release's local policy store has the same name but is a
    // directory, and it is the policy itself: it is never removed.
    if (S_ISDIR(st.st_mode)) return 0;
    if (!zkn_file_exists(path.c_str())) return 0;
    return static_cast<uint32_t>(zkn_file_remove(path.c_str()));
}

// Compares versions, removes the old replica, edits a working copy through the merge and the
// handlers, stamps the version and then replaces the configuration. The first failing step ends
// the sequence, and the configuration file itself is written only by the final replacement.
uint32_t ZKNUpgradeMgr::performUpgrade(const std::string& configPath) {
    std::string oldVersion;
    uint32_t status = loadVersion(configPath, oldVersion);
    if (status != 0) return status;
    // An equal or newer version ends the run with success, so running the upgrade again after it
    // succeeded changes nothing.
    if (zkn_upgrade_version_compare(oldVersion, ZKN_UPGRADE_CURRENT_VERSION) >= 0) return 0;
    kv_printf_utf8(DVZIC0063I, oldVersion.c_str(), ZKN_UPGRADE_CURRENT_VERSION);
    printf("\n");
    fflush(stdout);
    // This acts on the disk and not on the working copy, so a later failure does not bring the
    // replica back. The next run finds no file and goes on.
    status = removePolicyDatabase();
    if (status != 0) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC4091E, configPath.c_str(),
                        "policy database");
        return status;
    }
    // Built from the configuration's own name, because the working copy has a random suffix and no
    // template beside it.
    const std::string templatePath = configPath + ".template";
    std::string work;
    status = makeWorkingCopy(configPath, work);
    if (status != 0) {
        KV_SVC_MSG_UTF8(kv_zkn_config_svc_handle, kConfigError, svc_c_sev_error, DVZCO0233E, configPath.c_str());
        // An empty name means that the configuration could not even be read, so there is no copy
        // to remove.
        if (!work.empty()) removeWorkingCopy(work);
        return status;
    }
    const char* failed = nullptr;
    ZKNConfigFileUpgradeHandler merge;
    // Runs ahead of the handlers, so they work on a file that already has the stanzas and entries
    // taken from the template.
    status = merge.performUpgrade(work, templatePath);
    if (status != 0) failed = "template merge";
    for (ZKNUpgradeHandler* handler : handlers()) {
        if (status != 0) break;
        // Every handler gets the version read at the start, whatever earlier handlers changed, and
        // decides by it what applies.
        status = handler->performUpgrade(oldVersion, work, templatePath);
        if (status != 0) failed = handler->name();
    }
    if (status == 0) {
        status = saveVersion(work, ZKN_UPGRADE_CURRENT_VERSION);
        if (status != 0) failed = "version";
    }
    if (status == 0) {
        bool ok = false;
        const std::string upgraded = readWhole(work, ok);
        // The configuration as it was before the upgrade is meant for this path, next to the file;
        // it is separate from the working copy's own ".bck".
        const std::string backup = configPath + ".bck";
        status = ok ? zkn_replace_file(configPath, upgraded, backup.c_str()) : kCannotOpen;
        if (status != 0) failed = "replacing the file";
    }
    // Reached after success and failure alike, so no temporary file is left behind; the status and
    // the failed step are kept for the report below.
    removeWorkingCopy(work);
    if (status != 0)
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC4091E, configPath.c_str(), failed);
    return status;
}
