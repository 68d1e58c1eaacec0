#include "qlv/QLVAdminConfig.h"

#include <stdlib.h>
#include <string.h>

#include "dvs/DVSStringIter.h"
#include "wsc_msgs.h"
#include "wsd_msgs.h"

const char* const QLVAdminConfig::m_qlvStanzaName = "qlv";

namespace {

const DVSString kLocation("location");
const DVSString kInstances("instances");
const DVSString kTimeout("timeout");
const DVSString kKeyFile("ssl-keyfile");
const DVSString kServerDNs("server-dns");
const DVSString kFips("ssl-fips-enabled");
const DVSString kNist("ssl-nist-compliance");
const DVSString kStash("ssl-keyfile-stash");
const DVSString kLabel("ssl-keyfile-label");
const char* const kHttps = "https://";
const char* const kHttp = "http://";

void freeMv(dv_vuruz_admin_mv_string_t* mv) {
    for (int i = 0; i < mv->count && mv->values != nullptr; ++i) free(mv->values[i]);
    free(mv->values);
    mv->count = 0;
    mv->values = nullptr;
}

bool flag(const DVSString& value) {
    const char c = value.getData()[0];
    return c == 'y' || c == 'Y' || c == 't' || c == 'T';
}

unsigned long noMemory() {
    KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0151E);
    return WMPSC0151E;
}

}  // namespace

QLVAdminConfig::ServerURLs::~ServerURLs() { freeMv(this); }

QLVAdminConfig::QLVAdminConfig() = default;

QLVAdminConfig::~QLVAdminConfig() { shutdown(); }

unsigned long QLVAdminConfig::shutdown() {
    table_.delEntries();
    freeMv(&ssl_.server_dns);
    free(ssl_.key_file);
    free(ssl_.stash_file);
    free(ssl_.label);
    ssl_.key_file = ssl_.stash_file = ssl_.label = nullptr;
    ssl_.fips = ssl_.nist = 0;
    return 0;
}

unsigned long QLVAdminConfig::loadData(zknStanzaFile* file, const DVSString& key, bool optional, DVSString* out) {
    out->set("");
    if (zknStzMoveStanza(file, m_qlvStanzaName)) {
        for (int more = zknStzMoveFirstEntry(file); more && file->status == 0 && file->key != nullptr;
             more = zknStzMoveNextEntry(file)) {
            if (strcmp(file->key, key.getData()) != 0) continue;
            if (out->getLen() > 0 && !out->append(',')) return noMemory();
            if (!out->append(file->value != nullptr ? file->value : "")) return noMemory();
        }
    }
    if (out->getLen() > 0) return 0;
    if (!optional)
        KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0159E, m_qlvStanzaName, path_,
                   key.getData());
    return WMPSC0158E;
}

unsigned long QLVAdminConfig::convertToMV(const DVSString& text, const char* suffix, dv_vuruz_admin_mv_string_t* out) {
    DVSStringIter counter(DVSStringRef(text), ',');
    const int count = counter.entries();
    out->count = count;
    out->values = nullptr;
    if (count == 0) return 0;
    out->values = static_cast<char**>(calloc(static_cast<size_t>(count), sizeof(char*)));
    if (out->values == nullptr) {
        out->count = 0;
        return noMemory();
    }
    DVSStringIter items(DVSStringRef(text), ',');
    DVSStringRef item;
    for (int i = 0; i < count && items.next(item); ++i) {
        DVSString value(item);
        if ((suffix != nullptr && !value.append(suffix)) || (out->values[i] = strdup(value.getData())) == nullptr)
            return noMemory();
    }
    return 0;
}

unsigned long QLVAdminConfig::initialize(const char* path, bool proxy) {
    shutdown();
    path_ = path != nullptr ? path : "";
    uint32_t status = 0;
    zknStanzaFile* file = zknStzFileOpen(path, ZKN_STZ_READ_ONLY, &status);
    if (file == nullptr) return status;
    DVSString keyFile, locations, instances, value;
    const bool tls = loadData(file, kKeyFile, true, &keyFile) == 0;
    unsigned long st = loadData(file, kLocation, false, &locations);
    if (st == 0) st = loadData(file, kInstances, false, &instances);
    if (st == 0) {
        table_.release();
        if (!table_.setup(29)) st = WMPSC0151E;
    }
    if (st == 0) {
        DVSStringIter walk(DVSStringRef(instances), ',');
        DVSStringRef instance;
        while (st == 0 && walk.next(instance)) {
            if (defaultInstance_.getLen() == 0) defaultInstance_.set(instance);
            DVSString urls;
            DVSStringIter at(DVSStringRef(locations), ',');
            DVSStringRef location;
            bool ok = true;
            while (ok && at.next(location)) {
                if (urls.getLen() > 0) ok = urls.append(',');
                ok = ok && urls.append(tls ? kHttps : kHttp) && urls.append(location) && urls.append('/') &&
                     urls.append(instance) && urls.append("/services/VUruzAdmin");
            }
            auto* list = ok ? new (std::nothrow) ServerURLs() : nullptr;
            auto* name = list != nullptr ? new (std::nothrow) DVSString(instance) : nullptr;
            if (name == nullptr) {
                delete list;
                st = noMemory();
                break;
            }
            st = convertToMV(urls, proxy ? "Proxy" : nullptr, list);
            // A repeated name goes in front of the earlier one and is found.
            if (st != 0 || !table_.add(name, list)) {
                delete name;
                delete list;
                if (st == 0) st = noMemory();
            }
        }
    }
    if (st == 0 && (st = loadData(file, kTimeout, false, &value)) == 0) {
        long seconds = 0;
        if (dvs_strtol(value.getData(), 10, &seconds) != 0 || seconds < 0) {
            KV_SVC_MSG(dvqlv_deploy_svc_handle, 0, svc_c_sev_error, wsd_invalid_non_negative, value.getData(), "timeout",
                       "timeout");
            st = WMPSC0160E;
        } else {
            timeout_ = seconds;
        }
    }
    if (st == 0 && tls) {
        if (loadData(file, kServerDNs, true, &value) == 0) st = convertToMV(value, nullptr, &ssl_.server_dns);
        if (st == 0) {
            ssl_.fips = loadData(file, kFips, true, &value) == 0 && flag(value) ? 1 : 0;
            ssl_.nist = loadData(file, kNist, true, &value) == 0 && flag(value) ? 1 : 0;
        }
        if (st == 0 && (st = loadData(file, kKeyFile, false, &value)) == 0 &&
            (ssl_.key_file = strdup(value.getData())) == nullptr)
            st = noMemory();
        if (st == 0 && (st = loadData(file, kStash, false, &value)) == 0 &&
            (ssl_.stash_file = strdup(value.getData())) == nullptr)
            st = noMemory();
        if (st == 0 && loadData(file, kLabel, true, &value) == 0 && (ssl_.label = strdup(value.getData())) == nullptr)
            st = noMemory();
    }
    zknStzFileClose(file);
    return st;
}

const QLVAdminConfig::ServerURLs* QLVAdminConfig::serverURLs(const char* instance) const {
    if (instance == nullptr) return table_.find(defaultInstance_);
    return table_.find(DVSString(instance));
}
