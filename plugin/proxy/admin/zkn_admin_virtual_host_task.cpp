// A task done per virtual host by the handlers that modules register under
// their hosts' names.
#include "zkn/admin/zkn_admin_virtual_host_task.h"

#include <string.h>

#include <new>

#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/zkn_string_compare.h"

namespace {

bool sameName(const ZKNStringRef& a, const ZKNStringRef& b) {
    return a.getLen() == b.getLen() && memcmp(a.getData(), b.getData(), static_cast<size_t>(a.getLen())) == 0;
}

}  // namespace

ZKNAdminVirtualHostTask::ZKNAdminVirtualHostTask(const ZKNStringRef& command, int usageMessage,
                                                 bool runOnAllWhenAbsent, zkn_task_hiding_level level,
                                                 int vhostArgument, ZKNAdminTaskParser* parser)
    : ZKNAdminTaskHandler(command, usageMessage, level),
      m_runOnAll(runOnAllWhenAbsent),
      m_vhostArgument(vhostArgument),
      m_given(parser) {}

ZKNAdminVirtualHostTask::~ZKNAdminVirtualHostTask() {
    for (auto& bucket : m_table)
        for (Entry& e : bucket) delete e.handler;
}

unsigned long ZKNAdminVirtualHostTask::init(ZKNAdminTaskManager* manager) {
    m_list = manager != nullptr ? manager->virtualHostList() : nullptr;
    return useUsageParser();
}

unsigned long ZKNAdminVirtualHostTask::addHandler(const ZKNString& vhostName, ZKNAdminVirtualHostTaskHandler* handler) {
    std::lock_guard lock(m_tableLock);
    try {
        bool empty = true;
        for (const auto& bucket : m_table) empty = empty && bucket.empty();
        if (empty) m_table.assign(kBuckets, {});
        const ZKNStringRef name(vhostName.getData(), vhostName.getLen());
        auto& bucket = m_table[zkn_string_hasher.hash(name.getData(), static_cast<size_t>(name.getLen())) % kBuckets];
        bucket.insert(bucket.begin(), Entry{name, handler});
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNAdminVirtualHostTask::removeHandler(const ZKNString& vhostName,
                                                     ZKNAdminVirtualHostTaskHandler* handler) {
    std::lock_guard lock(m_tableLock);
    const ZKNStringRef name(vhostName.getData(), vhostName.getLen());
    for (auto& bucket : m_table) {
        for (auto it = bucket.begin(); it != bucket.end(); ++it) {
            if (it->handler != handler || !sameName(it->name, name)) continue;
            delete it->handler;
            bucket.erase(it);
            return 0;
        }
    }
    return 0;
}

unsigned long ZKNAdminVirtualHostTask::performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale,
                                                   long inAttributes, long outAttributes) {
    ZKNStringRef name;
    const unsigned long found = m_vhostArgument < 0 ? arguments.getOption(ZKNStringRef("-vhost", 6), &name)
                                                    : arguments.getToken(m_vhostArgument, &name);
    if (m_list == nullptr) return DVZIC0016E;
    // The hosts stay as they are while a handler works on one of them.
    ZKNVirtualHostList::ReadGuard hosts(*m_list);
    // Handlers are not removed while they run.
    std::lock_guard lock(m_tableLock);
    if (found != 0) {
        if (!m_runOnAll) return DVZIC1004E;
        for (auto& bucket : m_table) {
            for (Entry& e : bucket) {
                ZKNVirtualHost* host = nullptr;
                if (m_list->findByName(e.name, &host) != 0) continue;
                if (unsigned long st = e.handler->performTask(arguments, credential, locale, inAttributes, outAttributes))
                    return st;
            }
        }
        return 0;
    }
    ZKNVirtualHost* host = nullptr;
    if (m_list->findByName(name, &host) != 0) return DVZIC1000I;
    if (m_table.empty()) return DVZIC1003E;
    auto& bucket = m_table[zkn_string_hasher.hash(name.getData(), static_cast<size_t>(name.getLen())) % kBuckets];
    for (Entry& e : bucket)
        if (sameName(e.name, name)) return e.handler->performTask(arguments, credential, locale, inAttributes, outAttributes);
    return DVZIC1003E;
}
