// Turns a configuration answer into the core's tables and host list.
#include "zkn/msg/zkn_config_answer_unmarshaller.h"

#include <string.h>

#include <mutex>
#include <string>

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

std::string text_of(const ZKNStringRef& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }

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
    std::unique_lock<std::shared_mutex> postLock;
    std::unique_lock<std::shared_mutex> flagLock;
    while (next()) {
        unsigned long st = 0;
        switch (m_entryType) {
        case zkn_config_post_uri:
        case zkn_config_flags: {
            ZKNConfigTable* table = m_entryType == zkn_config_post_uri ? targets->postURIs : targets->configFlags;
            auto& lock = m_entryType == zkn_config_post_uri ? postLock : flagLock;
            ZKNProxyIFMsgNameInt entry;
            if ((st = getConfigData(&entry)) != 0) return log_status(targets->log, st);
            if (table == nullptr) break;
            if (!lock.owns_lock()) {
                lock = std::unique_lock<std::shared_mutex>(table->lock);
                table->entries.clear();
            }
            table->entries[text_of(entry.getName())] = entry.getValue();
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
        case zkn_config_vhosts:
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
    std::unique_lock<std::shared_mutex> lock(list->lock);
    list->hosts.clear();
    for (int32_t i = 0; i < count.get(); ++i) {
        if (unsigned long st = getVHostData(list)) return st;
    }
    return 0;
}

unsigned long ZKNConfigAnswerUnmarshaller::getVHostData(ZKNPluginVirtualHostList* list) {
    auto host = std::make_unique<ZKNPluginVirtualHost>();
    ZKNProxyIFMsgString id;
    ZKNProxyIFMsgString branch;
    ZKNProxyIFMsgInt flags;
    if (unsigned long st = getMoreData(&id)) return st;
    if (unsigned long st = getMoreData(&branch)) return st;
    if (unsigned long st = getMoreData(&flags)) return st;
    host->id = text_of(id.get());
    host->branch = text_of(branch.get());
    host->flags = flags.get();
    if (unsigned long st = getVHostPermMapData(host.get())) return st;
    list->hosts.push_back(std::move(host));
    return 0;
}

unsigned long ZKNConfigAnswerUnmarshaller::getVHostPermMapData(ZKNPluginVirtualHost* host) {
    auto map = std::make_unique<ZKNPermMap>();
    ZKNProxyIFMsgInt size;
    if (unsigned long st = getMoreData(&size)) return st;
    // Every map has its default entry first.
    if (size.get() < 1) return DVZIC0517E;
    ZKNProxyIFMsgNameValue entry;
    if (unsigned long st = getMoreData(&entry)) return st;
    if (text_of(entry.getName()) != "<default>") return DVZIC0517E;
    auto list = std::make_unique<ZKNActionGroupList>();
    if (unsigned long st = list->initialize(text_of(entry.getValue()))) return st;
    map->setDefaultPerms(std::move(list));
    for (int32_t i = 1; i < size.get(); ++i) {
        if (unsigned long st = getMoreData(&entry)) return st;
        auto perms = std::make_unique<ZKNActionGroupList>();
        if (unsigned long st = perms->initialize(text_of(entry.getValue()))) return st;
        map->setPerms(text_of(entry.getName()), std::move(perms));
    }
    host->permMap = std::move(map);
    return 0;
}
