#include "dvweb/session/KXSessionData.h"

#include "dvweb/session/KXSessionDataTable.h"

KXSessionData::KXSessionData(KXSessionDataTable* table, unsigned key,
                             KXSessionDataPriority priority)
    : priority_(priority), key_(key) {
    if (priority > 0 && table != nullptr) table->setItemForKey(key, this);
}

KXSessionDataPriority KXSessionData::setHasChanged(unsigned changed) {
    if (priority_ > 0) changed_ = changed != 0 ? 1u : 0u;
    return priority_;
}

std::int32_t KXSessionData::changePolicyOf(KXSessionDataPriority priority) {
    switch (priority) {
        case 2:
            return 1;
        case 3:
            return 2;
        default:
            return 0;
    }
}
