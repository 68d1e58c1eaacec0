#include "dvweb/session/KXSessionDataTable.h"

#include <string>

#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXSerializedCacheEntry.h"
#include "dvweb/session/KXSessionData.h"
#include "dvweb/session/KXSessionDataRegistry.h"
#include "wns_msgs.h"

KXSessionDataTable::KXSessionDataTable(KXSessionDataRegistry* registry)
    : registry_(registry), items_(registry != nullptr ? registry->getMaxKey() + 1 : 1, nullptr) {}

void KXSessionDataTable::setItemForKey(unsigned key, KXSessionData* item) {
    if (key == 0 || key >= items_.size()) return;
    items_[key] = item;
}

KXSessionData* KXSessionDataTable::getItemForKey(unsigned key) const {
    return key < items_.size() ? items_[key] : nullptr;
}

bool KXSessionDataTable::hasAnyChanges() const {
    for (const KXSessionData* item : items_) {
        if (item != nullptr && item->hasChanged()) return true;
    }
    return false;
}

void KXSessionDataTable::clearHasChanged() {
    for (KXSessionData* item : items_) {
        if (item != nullptr) item->setHasChanged(0);
    }
}

void KXSessionDataTable::serialize(KXSerializedCacheEntry* out, unsigned changedOnly,
                                   unsigned long* status) {
    *status = 0;
    for (unsigned key = 0; key < items_.size(); ++key) {
        KXSessionData* item = items_[key];
        if (item == nullptr) continue;
        if ((changedOnly && !item->hasChanged()) || item->skipSerialize()) continue;
        const char* dataClass = nullptr;
        const char* instance = nullptr;
        if (registry_ != nullptr) registry_->getDataForKey(key, &dataClass, &instance);
        const char* value = nullptr;
        item->serialize(&value, status);
        if (*status != 0) return;
        out->addData(dataClass, instance, item->getPriority(), value, status);
        item->serializeDone();
        if (*status != 0) return;
    }
}

void KXSessionDataTable::deserialize(const dv_vuruz_data_t* data, unsigned long* status) {
    *status = 0;
    if (data == nullptr || data->count <= 0 || data->items == nullptr || registry_ == nullptr)
        return;
    for (std::int32_t i = 0; i < data->count; ++i) {
        const dv_vuruz_data_item_t& element = data->items[i];
        const unsigned key = registry_->getKeyForData(element.class_name, element.instance_name);
        if (key >= items_.size()) {
            // Registered after this table was built: the entry cannot hold it.
            KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1051E);
            *status = QNFNS1051E;
            return;
        }
        KXSessionData* item = key != 0 ? items_[key] : nullptr;
        if (item == nullptr) continue;
        // A value with a length is bytes, not a text: read no further than it.
        const char* value = element.value;
        std::string bounded;
        if (value != nullptr && element.value_length >= 0) {
            bounded.assign(value, static_cast<std::size_t>(element.value_length));
            value = bounded.c_str();
        }
        item->deserialize(value, status);
        item->setHasChanged(0);
        if (*status != 0) return;
    }
}
