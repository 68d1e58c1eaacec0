// The junction management interface over the regular and the virtual-host
// table. A reload swaps in new tables under the kind's write lock and keeps
// the previous ones as "prior" tables until the last request has released
// their junctions.
#include "junctions/jct_interface.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "azn/acl_check.h"
#include "azn/request_authorize.h"
#include "dvweb/runtime_msg.h"
#include "http/filters/URLMap.h"
#include "junctions/HostMap.h"
#include "junctions/Junction.h"
#include "junctions/JunctionKinds.h"
#include "junctions/JunctionTable.h"
#include "junctions/SSOService.h"
#include "junctions/jct_status.h"
#include "junctions/tarv_dirlist.h"
#include "junctions/client_ident.h"
#include "kv/kv_svc.h"
#include "remap/JuncMapTable.h"
#include "server/config/kx_config.h"

namespace {

struct TableKind {
    // Taken shared by every request (its junction looked up and let go).
    ReaderSlotMutex lock;
    JunctionTable* current = nullptr;
    JunctionTable* prior = nullptr;
    // Read without the lock by jct_release to pick the cheap path.
    std::atomic<bool> hasPrior{false};
};

TableKind kinds[2];
std::atomic<bool> initialized{false};
HostMap* hostMap = nullptr;
URLMap* urlMap = nullptr;
JuncMapTable* juncMapTable = nullptr;

TableKind& kindOf(int kind) { return kinds[kind != 0 ? 1 : 0]; }

const char* databaseDir() {
    return kxcfg.junction_junction_db != nullptr ? kxcfg.junction_junction_db : "";
}

Junction* newRootJunction() {
    if (kxcfg.junction_disable_local_junctions) return nullptr;
    for (const JunctionKind& kind : jct_registered_kinds())
        if (kind.makeRootJunction != nullptr) return kind.makeRootJunction();
    return nullptr;
}

// The kinds' own shut-down, last set up first.
void shutDownKinds(const std::vector<JunctionKind>& kinds) {
    for (auto at = kinds.rbegin(); at != kinds.rend(); ++at)
        if (at->shutDown != nullptr) at->shutDown();
}

unsigned long openNewTable(bool virtualHost, JunctionTable** out) {
    auto* table = new JunctionTable(databaseDir(), virtualHost);
    unsigned long st = table->openTable(virtualHost ? nullptr : newRootJunction());
    if (st != 0) {
        delete table;
        table = nullptr;
    }
    *out = table;
    return st;
}

void deleteTable(JunctionTable*& table) {
    if (table == nullptr) return;
    table->closeTable();
    delete table;
    table = nullptr;
}

}  // namespace

JunctionTable* jct_current_table(int kind) { return kindOf(kind).current; }
bool jct_has_prior_table(int kind) { return kindOf(kind).hasPrior.load(); }

void jct_setup(unsigned long* status) {
    *status = 0;
    if (initialized.load()) return;
    const std::vector<JunctionKind> registered = jct_registered_kinds();
    std::vector<JunctionKind> started;
    for (const JunctionKind& kind : registered) {
        const unsigned long st = kind.setUp != nullptr ? kind.setUp() : 0;
        if (st != 0) {
            shutDownKinds(started);
            *status = st;
            return;
        }
        started.push_back(kind);
    }
    auto* factory = new CompoundJunctionFactory();
    for (const JunctionKind& kind : registered)
        if (kind.makeFactory != nullptr) factory->addFactory(kind.makeFactory());
    delete JunctionFactory::factory_;
    JunctionFactory::factory_ = factory;

    JunctionTable* regular = nullptr;
    unsigned long st = openNewTable(false, &regular);
    if (st != 0) {
        shutDownKinds(started);
        *status = st;
        return;
    }
    JunctionTable* vhost = nullptr;
    st = openNewTable(true, &vhost);
    if (st != 0) {
        deleteTable(regular);
        shutDownKinds(started);
        *status = st;
        return;
    }
    kinds[0].current = regular;
    kinds[1].current = vhost;
    hostMap = new HostMap(vhost);
    urlMap = new URLMap(regular);
    juncMapTable = new JuncMapTable(regular);
    initialized.store(true);
}

void jct_close(unsigned long* status) {
    *status = 0;
    if (!initialized.exchange(false)) return;
    delete urlMap;
    urlMap = nullptr;
    delete hostMap;
    hostMap = nullptr;
    delete juncMapTable;
    juncMapTable = nullptr;
    for (TableKind& kind : kinds) {
        std::unique_lock<ReaderSlotMutex> hold(kind.lock);
        deleteTable(kind.current);
        deleteTable(kind.prior);
        kind.hasPrior.store(false);
    }
    SSOService::shutdownSSO();
    shutDownKinds(jct_registered_kinds());
    delete JunctionFactory::factory_;
    JunctionFactory::factory_ = nullptr;
}

void jct_lookup(const char* url, Junction** junction, unsigned long* status) {
    *junction = nullptr;
    if (!initialized.load() || url == nullptr) {
        *status = QNFWA1201E;
        return;
    }
    TableKind& kind = kindOf(0);
    std::shared_lock<ReaderSlotMutex> hold(kind.lock);
    *status = kind.current->getMatchingJunctionShared(url, junction);
}

void jct_release(Junction* junction) {
    if (junction == nullptr) return;
    TableKind& kind = kindOf(junction->isVirtualHost() ? 1 : 0);
    if (!kind.hasPrior.load()) {
        // Without a prior table a shared hold is enough; a reload that made
        // the junction's table prior in between is caught by the status.
        std::shared_lock<ReaderSlotMutex> hold(kind.lock);
        if (kind.current == nullptr || kind.current->releaseJunction(junction) != QNFWA1201E) return;
    }
    std::unique_lock<ReaderSlotMutex> hold(kind.lock);
    if (kind.current == nullptr) return;
    unsigned long st = kind.current->releaseJunction(junction);
    if (st == QNFWA1201E && kind.prior != nullptr) kind.prior->releaseJunction(junction);
    if (kind.prior != nullptr && kind.prior->deleteIdleJunctions()) {
        deleteTable(kind.prior);
        kind.hasPrior.store(false);
    }
}

void jct_fetch(const char* name, int kindIndex, tarv_jct_s_t* record, unsigned long* status) {
    if (!initialized.load()) {
        *status = QNFWA1201E;
        return;
    }
    if (name == nullptr) {
        *status = QNFWA1216E;
        return;
    }
    std::memset(record, 0, sizeof *record);
    TableKind& kind = kindOf(kindIndex);
    std::shared_lock<ReaderSlotMutex> hold(kind.lock);
    Junction* junction = nullptr;
    *status = kind.current->getJunctionShared(name, &junction);
    if (*status != 0) return;
    junction->convert(record);
    kind.current->releaseJunction(junction);
}

void jct_set(tarv_jct_s_t* record, int kindIndex, unsigned long* status) {
    if (!initialized.load()) {
        *status = QNFWA1201E;
        return;
    }
    if (record == nullptr || record->jct_point == nullptr) {
        *status = QNFWA1216E;
        return;
    }
    Junction* junction = nullptr;
    *status = JunctionFactory::buildJunction(record, &junction);
    if (*status != 0) return;
    TableKind& kind = kindOf(kindIndex);
    std::shared_lock<ReaderSlotMutex> hold(kind.lock);
    *status = kind.current->addJunction(junction);
    if (*status != 0) delete junction;
}

void jct_update_db(tarv_jct_s_t* record, int kindIndex, unsigned long* status) {
    if (!initialized.load()) {
        *status = QNFWA1201E;
        return;
    }
    if (record == nullptr || record->jct_point == nullptr) {
        *status = QNFWA1216E;
        return;
    }
    TableKind& kind = kindOf(kindIndex);
    std::shared_lock<ReaderSlotMutex> hold(kind.lock);
    *status = kind.current->updateJunctionDB(record);
}

void jct_delete(const char* name, int kindIndex, unsigned long* status) {
    if (!initialized.load()) {
        *status = QNFWA1201E;
        return;
    }
    if (name == nullptr) {
        *status = QNFWA1216E;
        return;
    }
    if (std::strcmp(name, "/") == 0) {
        *status = QNFWA1220E;
        return;
    }
    TableKind& kind = kindOf(kindIndex);
    std::shared_lock<ReaderSlotMutex> hold(kind.lock);
    *status = kind.current->removeJunction(name, true);
}

void jct_reload(unsigned long* status) {
    *status = 0;
    if (!initialized.load()) return;
    for (int k = 0; k < 2; ++k) {
        JunctionTable* fresh = nullptr;
        unsigned long st = openNewTable(k != 0, &fresh);
        if (st != 0) {
            *status = st;
            return;
        }
        TableKind& kind = kinds[k];
        std::unique_lock<ReaderSlotMutex> hold(kind.lock);
        if (kind.prior != nullptr) {
            KV_SVC_MSG_UTF8(adm_svc_handle, wad_s_junction, svc_c_sev_warning,
                            k == 0 ? QNFAD0756W : QNFAD0757W);
            hold.unlock();
            deleteTable(fresh);
            continue;
        }
        if (k == 1 && hostMap != nullptr) hostMap->junctionTableChanged(fresh);
        if (k == 0 && juncMapTable != nullptr) juncMapTable->junctionTableChanged(fresh);
        if (k == 0 && urlMap != nullptr) urlMap->junctionTableChanged(fresh);
        kind.prior = kind.current;
        kind.current = fresh;
        if (kind.prior->deleteIdleJunctions()) {
            deleteTable(kind.prior);
        } else {
            kind.hasPrior.store(true);
        }
    }
}

unsigned long jct_server_op(const char* name, int kindIndex, const char* serverId, int operation,
                            unsigned long* status) {
    *status = 0;
    if (name == nullptr) return *status = QNFWA1216E;
    if (!initialized.load()) return *status = QNFWA1201E;
    TableKind& kind = kindOf(kindIndex);
    std::shared_lock<ReaderSlotMutex> hold(kind.lock);
    Junction* junction = nullptr;
    *status = kind.current->getJunctionShared(name, &junction);
    if (*status != 0) return *status;
    unsigned long result = junction->setServerOp(serverId, operation);
    kind.current->releaseJunction(junction);
    return result;
}

void jct_get_file_name(const char* name, int kindIndex, char** fileName, unsigned long* status) {
    *fileName = nullptr;
    if (name == nullptr) {
        *status = QNFWA1216E;
        return;
    }
    if (!initialized.load()) {
        *status = QNFWA1201E;
        return;
    }
    TableKind& kind = kindOf(kindIndex);
    std::shared_lock<ReaderSlotMutex> hold(kind.lock);
    kind.current->getFileName(name, fileName, status);
}

namespace {

// The points of a table; with an identity only those it may list ("l").
void list_points(const tarv_client_ident_s_t* admin, int kindIndex, bool withLocal,
                 std::vector<std::string>* list, unsigned long* status) {
    list->clear();
    if (!initialized.load()) {
        *status = QNFWA1201E;
        return;
    }
    TableKind& kind = kindOf(kindIndex);
    std::shared_lock<ReaderSlotMutex> hold(kind.lock);
    std::vector<std::string> points;
    *status = kind.current->listJunctions(&points);
    for (const std::string& point : points) {
        Junction* junction = nullptr;
        if (kind.current->getJunctionShared(point.c_str(), &junction) != 0) continue;
        bool local = junction->getType() == JCT_TYPE_LOCAL;
        kind.current->releaseJunction(junction);
        if (local && !withLocal) continue;
        if (admin != nullptr) {
            std::string object = kindIndex != 0 ? "/@" + point : point;
            unsigned long st = 0;
            // Junctions the administrator may not list are left out silently.
            const int granted = acl_check_path(const_cast<tarv_client_ident_s_t*>(admin), object.c_str(),
                                               ACL_PERM_LIST, nullptr, nullptr, 0, 0, nullptr, 0, &st, nullptr);
            if (!granted) continue;
        }
        list->push_back(point);
    }
}

}  // namespace

void jct_list_points(int kindIndex, bool withLocal, std::vector<std::string>* list,
                     unsigned long* status) {
    list_points(nullptr, kindIndex, withLocal, list, status);
}

void jct_list(azn_creds_h_t adminCredential, int kindIndex, bool withLocal,
              std::vector<std::string>* list, unsigned long* status) {
    tarv_client_ident_s_t admin{};
    admin_client_ident_build(&admin, adminCredential);
    list_points(&admin, kindIndex, withLocal, list, status);
}

void jct_export_archive(const char* file, unsigned long* status) {
    junctionDbArchive archive(file);
    *status = archive.create();
    if (*status != 0) return;
    if (!initialized.load()) {
        *status = QNFWA1201E;
        return;
    }
    for (int k : {1, 0}) {
        TableKind& kind = kinds[k];
        // The read lock stays for the whole table: a reload must not free
        // the table while its junctions are being written out.
        std::shared_lock<ReaderSlotMutex> hold(kind.lock);
        std::vector<std::string> points;
        kind.current->listJunctions(&points);
        for (const std::string& point : points) {
            Junction* junction = nullptr;
            *status = kind.current->getJunctionShared(point.c_str(), &junction);
            if (*status != 0) return;
            tarv_jct_s_t record{};
            *status = junction->convert(&record);
            if (*status == 0) archive.append_jct(&record, status);
            jct_destroy(&record);
            kind.current->releaseJunction(junction);
            if (*status != 0) return;
        }
    }
}

void jct_import_archive(const char* file, jctRemapTable* remap, unsigned long* status) {
    junctionDbArchive archive(file);
    if (remap != nullptr && remap->members() > 0) {
        *status = archive.remapFile(remap);
        if (*status != 0) return;
    }
    *status = archive.validate();
    if (*status != 0) return;
    ArchiveIFile* reader = nullptr;
    archive.iter_reset(&reader, status);
    if (*status != 0) return;
    for (;;) {
        tarv_jct_s_t record{};
        unsigned long st = 0;
        bool more = archive.iter_next(reader, &record, &st);
        if (!more || st != 0) {
            jct_destroy(&record);
            *status = st;
            break;
        }
        jct_set(&record, record.jct_point != nullptr && record.jct_point[0] == '/' ? 0 : 1, &st);
        jct_destroy(&record);
        if (st != 0) {
            *status = st;
            break;
        }
    }
    archive.iter_done(&reader);
}

const char* jct_get_jct_point(Junction* junction) { return junction->encodedLocation().c_str(); }
const char* jct_get_encoded_jct_point(Junction* junction) {
    return junction->cookieEncodedLocation().c_str();
}
unsigned int jct_get_jct_type(Junction* junction) { return junction->getType(); }
bool jct_is_transparent_path(Junction* junction) { return junction->isTransparentPath(); }

bool jct_get_vhost_label(int isHttp, const char* host, std::string* label) {
    return HostMap::mapHost(isHttp != 0 ? 1 : 2, host, label);
}

void jct_listdir(const char* path, tarv_dirlist_s_t* listing, unsigned long* status) {
    if (!initialized.load() || path == nullptr) {
        *status = QNFWA1201E;
        return;
    }
    bool vhost = std::strncmp(path, "/@", 2) == 0;
    TableKind& kind = kindOf(vhost ? 1 : 0);
    std::shared_lock<ReaderSlotMutex> hold(kind.lock);
    Junction* junction = nullptr;
    std::string residual;
    if (vhost) {
        std::string label = path + 2;
        label = label.substr(0, label.find('/'));
        *status = kind.current->getJunctionShared(label.c_str(), &junction);
        if (*status != 0) return;
        junction->buildVirtualHostResidual(path, &residual);
    } else {
        *status = kind.current->getMatchingJunctionShared(path, &junction);
        if (*status != 0) return;
        junction->buildResidual(path, &residual);
    }
    *status = junction->listDir(residual.c_str(), listing);
    kind.current->releaseJunction(junction);
}

void jct_insert_list(const char* path, tarv_dirlist_s_t* listing, unsigned long* status) {
    *status = 0;
    if (!initialized.load()) {
        *status = QNFWA1201E;
        return;
    }
    for (int k = 0; k < 2; ++k) {
        TableKind& kind = kinds[k];
        std::shared_lock<ReaderSlotMutex> hold(kind.lock);
        std::vector<std::string> points;
        kind.current->listJunctions(&points);
        for (const std::string& point : points)
            tarv_dirlist_merge(path, listing, (k == 0 ? point : "/@" + point).c_str(),
                               TARV_DIRLIST_JUNCTION);
    }
}

unsigned long jct_hold_vhost(const char* label, Junction** junction) {
    *junction = nullptr;
    if (!initialized.load()) return QNFWA1201E;
    TableKind& kind = kindOf(1);
    std::shared_lock<ReaderSlotMutex> hold(kind.lock);
    return kind.current->getJunctionShared(label, junction);
}

char* jct_normalise_path(const char* path, unsigned long* status) {
    if (!initialized.load() || path == nullptr) {
        *status = QNFWA1201E;
        return nullptr;
    }
    bool vhost = std::strncmp(path, "/@", 2) == 0;
    Junction* junction = nullptr;
    std::string residual;
    std::string prefix;
    if (vhost) {
        std::string label = path + 2;
        label = label.substr(0, label.find('/'));
        *status = jct_hold_vhost(label.c_str(), &junction);
        if (*status != 0) return nullptr;
        junction->buildVirtualHostResidual(path, &residual);
        prefix = "/@" + junction->point();
    } else {
        jct_lookup(path, &junction, status);
        if (*status != 0) return nullptr;
        junction->buildResidual(path, &residual);
        if (junction->point() != "/" && !junction->isTransparentPath()) prefix = junction->point();
    }
    std::string dir;
    *status = junction->findDir(residual.c_str(), &dir);
    jct_release(junction);
    if (*status != 0) return nullptr;
    std::string out = prefix + dir;
    if (out.empty() || out.back() != '/') out += '/';
    return strdup(out.c_str());
}

unsigned long jct_reload_by_name(const char* name, int kindIndex) {
    if (name == nullptr) return QNFWA1216E;
    if (!initialized.load()) return QNFWA1201E;
    TableKind& kind = kindOf(kindIndex);
    std::shared_lock<ReaderSlotMutex> hold(kind.lock);
    unsigned long st = kind.current->removeJunction(name, false);
    if (st != 0) return st;
    tarv_jct_s_t record{};
    kind.current->fetchFromDb(name, &record, &st);
    Junction* junction = nullptr;
    if (st == 0) st = JunctionFactory::buildJunction(&record, &junction);
    jct_destroy(&record);
    if (st != 0) return st;
    st = kind.current->addJunction(junction);
    if (st != 0) delete junction;
    return st;
}

bool jct_remap_url(Junction* junction, const char* url, int length, int scheme, char** prefix,
                   int* length2) {
    *prefix = nullptr;
    *length2 = 0;
    if (junction == nullptr || url == nullptr || length < 0) return false;
    if (length > 0 && url[0] == '/') {
        if (junction->isTransparentPath() || junction->point() == "/") return false;
        *prefix = strdup(junction->encodedLocation().c_str());
        return true;
    }
    const char* schemeText = nullptr;
    if (scheme == 98) {
        schemeText = "http://";
    } else if (scheme == 99) {
        schemeText = "https://";
    } else if (scheme == -1) {
        switch (junction->getType()) {
            case JCT_TYPE_TCP: case JCT_TYPE_TCP_PROXY: case JCT_TYPE_MUTUAL: schemeText = "http://"; break;
            case JCT_TYPE_SSL: case JCT_TYPE_SSL_PROXY: schemeText = "https://"; break;
            default: return false;
        }
    } else {
        return false;
    }
    // The text comes from a page being filtered: only `length` bytes of it
    // are read (it need not end in a NUL). Server URLs are short, so a
    // bounded copy decides every match; a server URL as long as the copy
    // cannot match a text that goes on beyond it.
    char text[1024];
    const size_t schemeLength = std::strlen(schemeText);
    const size_t needed = URLMap::maxServerURLLength() + 1;
    const size_t room = std::min(sizeof text - schemeLength, needed);
    const size_t taken = static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room;
    std::memcpy(text, schemeText, schemeLength);
    std::memcpy(text + schemeLength, url, taken);
    const unsigned long textLength = schemeLength + taken;
    unsigned long mapped = 0;
    if (!URLMap::mapURL(junction, text, textLength, &mapped, prefix)) return false;
    if (taken < static_cast<size_t>(length) && mapped == textLength) {
        std::free(*prefix);
        *prefix = nullptr;
        return false;
    }
    *length2 = static_cast<int>(mapped - schemeLength);
    return true;
}
