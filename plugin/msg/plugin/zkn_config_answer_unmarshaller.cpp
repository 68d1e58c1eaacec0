// Turns a configuration answer into the core's tables and host list.
#include "zkn/msg/zkn_config_answer_unmarshaller.h"

#include <string.h>

#include <memory>

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_ipc_layout.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

namespace {

unsigned long log_status(ZKNLog* log, unsigned long status, unsigned long message = 0, int insert = 0) {
    if (log == nullptr) return status;
    char text[256];
    char format[256];
    if (message != 0) {
        zkn_ipc::statusText(message, format, sizeof format);
        snprintf(text, sizeof text, format, insert);
    } else {
        zkn_ipc::statusText(status, text, sizeof text);
    }
    log->log(ZKN_LOG_ERROR, __FILE__, __LINE__, "KVSarnik", text, static_cast<int>(strlen(text)));
    return status;
}

ZKNString* new_key(const ZKNStringRef& s) {
    return new (static_cast<ZKNAllocator*>(nullptr)) ZKNString(s.getData(), s.getLen());
}

/* Holds a table's write lock from the first entry of its kind to the end of
 * the answer, emptying the table once when it takes the lock. */
template <class Table>
class TableRebuild {
public:
    TableRebuild(Table* table, uint32_t buckets) : m_table(table), m_buckets(buckets) {}
    TableRebuild(const TableRebuild&) = delete;
    TableRebuild& operator=(const TableRebuild&) = delete;
    ~TableRebuild() {
        if (m_locked) m_table->unlock();
    }
    Table* begin() {
        if (m_table == nullptr) return nullptr;
        if (!m_locked) {
            m_table->writeLock();
            m_locked = true;
            m_table->delEntries();
            if (!m_table->setup(m_buckets)) return nullptr;
        }
        return m_table;
    }
    bool wanted() const { return m_table != nullptr; }
    /* Adds name and value; the table owns both, and neither is lost when
     * the table cannot take them. */
    template <class V>
    unsigned long add(const ZKNStringRef& name, V value) {
        Table* table = begin();
        if (table == nullptr) return DVZIC0012E;
        ZKNString* key = new_key(name);
        auto* owned = new V(value);
        if (table->add(key, owned) == 0) return 0;
        delete key;
        delete owned;
        return DVZIC0012E;
    }

private:
    Table* m_table;
    uint32_t m_buckets;
    bool m_locked = false;
};

}  // namespace

bool ZKNConfigAnswerUnmarshaller::next() { return nextTagged(m_reader, &m_entryType, &m_data, &m_walkStatus); }

unsigned long ZKNConfigAnswerUnmarshaller::getConfigData(ZKNProxyIFMsgData* value) const { return decode(m_data, value); }

unsigned long ZKNConfigAnswerUnmarshaller::getMoreData(ZKNProxyIFMsgData* value) {
    if (!m_reader->hasMoreElements()) return DVZIC0012E;
    return readValue(*m_reader, value);
}

unsigned long ZKNConfigAnswerUnmarshaller::unmarshal(ZKNSharedMemIterator& reader, void* context) {
    auto* targets = static_cast<ZKNConfigAnswerTargets*>(context);
    m_reader = &reader;
    m_walkStatus = 0;
    if (targets == nullptr) return DVZIC0515E;
    if (unsigned long st = readValue(reader, &m_count)) return st;
    TableRebuild<ZKNPostURITable> postURIs(targets->postURIs, targets->postURIBuckets);
    TableRebuild<ZKNConfigFlagsTable> flags(targets->configFlags, targets->configFlagBuckets);
    while (next()) {
        unsigned long st = 0;
        switch (m_entryType) {
        case zkn_config_post_uris: {
            ZKNProxyIFMsgNameInt entry;
            if ((st = getConfigData(&entry)) != 0) return log_status(targets->log, st);
            if (postURIs.wanted() && (st = postURIs.add(entry.getName(), entry.getValue())) != 0)
                return log_status(targets->log, st);
            break;
        }
        case zkn_config_flags: {
            ZKNProxyIFMsgNameInt entry;
            if ((st = getConfigData(&entry)) != 0) return log_status(targets->log, st);
            if (flags.wanted() && (st = flags.add(entry.getName(), static_cast<unsigned>(entry.getValue()))) != 0)
                return log_status(targets->log, st);
            break;
        }
        case zkn_config_urc: {
            ZKNProxyIFMsgInt enabled;
            if ((st = getConfigData(&enabled)) != 0) return log_status(targets->log, st);
            targets->urcEnabled = enabled.get() == 1;
            if (targets->urcEnabled) {
                ZKNProxyIFMsgInt interval;
                if ((st = getMoreData(&interval)) != 0) return log_status(targets->log, st);
                targets->urcPollInterval = interval.get();
            } else {
                targets->urcPollInterval = -1;
            }
            break;
        }
        case zkn_config_virtual_hosts:
            if (targets->vhosts == nullptr) return DVZIC0515E;
            if ((st = getVHostListData(targets->vhosts)) != 0) return log_status(targets->log, st);
            break;
        default:
            log_status(targets->log, DVZIC0026E, DVZIC0662E, m_entryType);
            return DVZIC0026E;
        }
    }
    return m_walkStatus != 0 ? log_status(targets->log, m_walkStatus) : 0;
}

unsigned long ZKNConfigAnswerUnmarshaller::getVHostListData(ZKNPluginVirtualHostList* list) {
    ZKNProxyIFMsgInt count;
    if (unsigned long st = getConfigData(&count)) return st;
    if (count.get() < 0) return DVZIC0517E;
    if (list->writeLock() != 0) return DVZIC0012E;
    // The daemon's list replaces every host, the locally read ones too.
    list->clear();
    unsigned long st = 0;
    for (int32_t i = 0; i < count.get() && st == 0; ++i) st = getVHostData(list);
    list->unlock();
    return st;
}

unsigned long ZKNConfigAnswerUnmarshaller::getVHostData(ZKNPluginVirtualHostList* list) {
    std::unique_ptr<ZKNPluginVirtualHost> host(new ZKNPluginVirtualHost());
    ZKNProxyIFMsgString id;
    ZKNProxyIFMsgString branch;
    ZKNProxyIFMsgInt flags;
    if (unsigned long st = getMoreData(&id)) return st;
    if (unsigned long st = getMoreData(&branch)) return st;
    if (unsigned long st = getMoreData(&flags)) return st;
    if (unsigned long st = host->setID(id.get())) return st;
    if (unsigned long st = host->setBranch(branch.get())) return st;
    host->setFlags(static_cast<uint32_t>(flags.get()));
    if (unsigned long st = getVHostPermMapData(host.get())) return st;
    if (!list->append(host.get())) return DVZIC0012E;
    host.release();
    return 0;
}

unsigned long ZKNConfigAnswerUnmarshaller::getVHostPermMapData(ZKNPluginVirtualHost* host) {
    std::unique_ptr<ZKNPermMap> map(new ZKNPermMap());
    if (unsigned long st = map->initialize()) return st;
    ZKNProxyIFMsgInt size;
    if (unsigned long st = getMoreData(&size)) return st;
    // Every map has its default entry first.
    if (size.get() < 1) return DVZIC0517E;
    ZKNProxyIFMsgNameValue entry;
    if (unsigned long st = getMoreData(&entry)) return st;
    if (!entry.getName().equals("<default>")) return DVZIC0517E;
    std::unique_ptr<ZKNActionGroupList> list(new ZKNActionGroupList());
    if (unsigned long st = list->initialize(entry.getValue())) return st;
    map->setDefaultPerms(list.release());
    for (int32_t i = 1; i < size.get(); ++i) {
        if (unsigned long st = getMoreData(&entry)) return st;
        std::unique_ptr<ZKNActionGroupList> perms(new ZKNActionGroupList());
        if (unsigned long st = perms->initialize(entry.getValue())) return st;
        // The map copies the method's text and owns both, failing or not.
        auto* method = new (static_cast<ZKNAllocator*>(nullptr)) ZKNStringRef(entry.getName());
        if (unsigned long st = map->setPerms(method, perms.release())) return st;
    }
    host->setPermMap(map.release());
    return 0;
}
