#include "dvweb/session/KXStringSessionData.h"

KXStringSessionData::KXStringSessionData(KXSessionDataTable* table, unsigned key,
                                         KXSessionDataPriority priority, ZUTF8String_7_0_0& value,
                                         bool emptyIsAbsent)
    : KXSessionData(table, key, priority), value_(value), emptyIsAbsent_(emptyIsAbsent) {}

void KXStringSessionData::clear() {
    value_ = "";
}

void KXStringSessionData::deserialize(const char* value, unsigned long* status) {
    *status = 0;
    value_ = value != nullptr ? value : "";
}

void KXStringSessionData::serialize(const char** value, unsigned long* status) {
    *status = 0;
    *value = emptyIsAbsent_ && value_.isEmpty() ? nullptr : value_.getChars();
}
