// The configured objects of the dynamic URL module in the object space.
#include "zkn_dynurl_objectspace_handler.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"

namespace {

enum { kSvcModule = 6 };

std::string text(const ZKNStringRef& ref) {
    return std::string(ref.getData() != nullptr ? ref.getData() : "",
                       static_cast<size_t>(ref.getLen() > 0 ? ref.getLen() : 0));
}

}  // namespace

ZKNDynURLObjectspaceTaskHandler::ZKNDynURLObjectspaceTaskHandler(const ZKNStringRef& name)
    : ZKNObjectspaceTaskHandler(name) {}

uint32_t ZKNDynURLObjectspaceTaskHandler::initialize() {
    m_initialized = true;
    return 0;
}

bool ZKNDynURLObjectspaceTaskHandler::matchDescendant(const std::string& p, const std::string& s) {
    if (s.size() < p.size() || s.compare(0, p.size(), p) != 0) return false;
    if (!p.empty() && p.back() == '/') return true;
    return s.size() > p.size() + 1 && s[p.size()] == '/';
}

bool ZKNDynURLObjectspaceTaskHandler::matchChild(const std::string& p, const std::string& s) {
    if (p.empty() || p.size() >= s.size()) return false;
    size_t i = p.size();
    if (p[i - 1] != '/') {
        if (s[i] != '/') return false;
        ++i;
    }
    return s.find('/', i) == std::string::npos;
}

int ZKNDynURLObjectspaceTaskHandler::childLength(const std::string& p, const std::string& s) {
    if (p.empty() || p.size() >= s.size()) return -1;
    size_t i = p.size();
    if (p[i - 1] != '/') {
        if (s[i] != '/') return -1;
        ++i;
    }
    const size_t slash = s.find('/', i);
    return static_cast<int>(slash == std::string::npos ? s.size() : slash);
}

uint32_t ZKNDynURLObjectspaceTaskHandler::loadObjects(const std::vector<ZKNDynURLEntry>& entries,
                                                      const std::string& branch) {
    if (!m_initialized) return DVZIC0016E;
    std::unique_lock guard(m_lock);
    m_names.clear();
    try {
        for (const ZKNDynURLEntry& entry : entries) {
            const std::string full = branch + entry.object;
            if (std::find(m_names.begin(), m_names.end(), full) == m_names.end()) m_names.push_back(full);
        }
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNDynURLObjectspaceTaskHandler::record(ZKNObjectspaceTable& table, const std::string& name,
                                                      ZKNObjectspaceEntry::objectTypes type) {
    const ZKNStringRef ref(name.data(), static_cast<int>(name.size()));
    if (ZKNObjectspaceEntry* known = table.find(ref)) {
        const ZKNObjectspaceEntry::objectTypes mine = known->getType(m_name);
        if (mine == ZKNObjectspaceEntry::zkn_no_type) return known->set(ref, ref, type, true, m_name);
        if (mine != type && mine != ZKNObjectspaceEntry::zkn_leaf_container)
            return known->changeType(ZKNObjectspaceEntry::zkn_leaf_container, m_name);
        return 0;
    }
    auto* entry = new (std::nothrow) ZKNObjectspaceEntry(ref, ref, type, true, m_name);
    if (entry == nullptr) return DVZIC0012E;
    ZKNStringRef own;
    entry->getName(own);
    auto* key = new (static_cast<ZKNAllocator*>(nullptr)) ZKNStringRef(own);
    if (key == nullptr || table.add(key, entry) != 0) {
        delete key;
        delete entry;
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNDynURLObjectspaceTaskHandler::objectList(const ZKNStringRef& path, ZKNObjectspaceTable& table) {
    if (!m_initialized) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1112W, m_name.getData());
        return DVZIC0016E;
    }
    const std::string p = text(path);
    std::shared_lock guard(m_lock);
    for (const std::string& s : m_names) {
        if (!matchDescendant(p, s)) continue;
        unsigned long status = 0;
        if (matchChild(p, s)) {
            status = record(table, s, ZKNObjectspaceEntry::zkn_leaf);
        } else {
            const int length = childLength(p, s);
            if (length > 0) status = record(table, s.substr(0, static_cast<size_t>(length)),
                                            ZKNObjectspaceEntry::zkn_container);
        }
        if (status != 0) return status;
    }
    return 0;
}

unsigned long ZKNDynURLObjectspaceTaskHandler::objectShow(const ZKNStringRef& path, ZKNObjectspaceEntry& entry) {
    if (!m_initialized) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1112W, m_name.getData());
        return DVZIC0016E;
    }
    const std::string p = text(path);
    int state = 0;
    {
        std::shared_lock guard(m_lock);
        for (const std::string& s : m_names) {
            if (s == p) state = state == 0 ? 1 : state == 2 ? 5 : state;
            else if (matchDescendant(p, s)) state = state == 0 ? 2 : state == 1 ? 5 : state;
            if (state == 5) break;
        }
    }
    if (state == 0) return DVZIC0051E;
    return entry.set(path, path, static_cast<ZKNObjectspaceEntry::objectTypes>(state), true, m_name);
}
