#include "dvweb/session/KXConstStringSessionData.h"

KXConstStringSessionData::KXConstStringSessionData(KXSessionDataTable* table, unsigned key,
                                                   KXSessionDataPriority priority, const char* text)
    : KXSessionData(table, key, priority), text_(text) {}

void KXConstStringSessionData::deserialize(const char*, unsigned long* status) {
    *status = 0;
}

void KXConstStringSessionData::serialize(const char** value, unsigned long* status) {
    *status = 0;
    *value = text_;
}
