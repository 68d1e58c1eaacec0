#include "dvweb/session/KXSerializedCacheEntry.h"

#include <cstdlib>

#include "webcore/dvw_memory.h"

KXSerializedCacheEntry::~KXSerializedCacheEntry() {
    for (int i = 0; i < data_.count; ++i) {
        std::free(data_.items[i].class_name);
        std::free(data_.items[i].instance_name);
        std::free(data_.items[i].value);
    }
    std::free(data_.items);
}

void KXSerializedCacheEntry::addData(const char* dataClass, const char* instance,
                                     KXSessionDataPriority priority, const char* value,
                                     unsigned long* status) {
    *status = 0;
    if (data_.count == capacity_) {
        capacity_ += kGrowth;
        data_.items = static_cast<dv_vuruz_data_item_t*>(xrealloc(
            data_.items, sizeof(dv_vuruz_data_item_t) * static_cast<std::size_t>(capacity_)));
    }
    // The allocator never fails (it retries or ends the process), so there
    // is no out-of-memory path to report.
    dv_vuruz_data_item_t& item = data_.items[data_.count++];
    item.class_name = xstrdup(dataClass != nullptr ? dataClass : "");
    item.instance_name = xstrdup(instance != nullptr ? instance : "");
    item.change_policy = KXSessionData::changePolicyOf(priority);
    item.value_length = -1;
    item.value = value != nullptr ? xstrdup(value) : nullptr;
}
