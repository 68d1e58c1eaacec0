#include "dvweb/session/KXStringPtrSessionData.h"

KXStringPtrSessionData::KXStringPtrSessionData(KXSessionDataTable* table, unsigned key,
                                               KXSessionDataPriority priority,
                                               ZUTF8String_7_0_0*& value, bool missingIsAbsent)
    : KXSessionData(table, key, priority), value_(value), missingIsAbsent_(missingIsAbsent) {}

void KXStringPtrSessionData::clear() {
    delete value_;
    value_ = nullptr;
}

void KXStringPtrSessionData::deserialize(const char* value, unsigned long* status) {
    *status = 0;
    if (value == nullptr) {
        clear();
    } else if (value_ != nullptr) {
        *value_ = value;
    } else {
        value_ = new ZUTF8String_7_0_0(value);
    }
}

void KXStringPtrSessionData::serialize(const char** value, unsigned long* status) {
    *status = 0;
    if (value_ != nullptr) {
        *value = value_->getChars();
    } else {
        *value = missingIsAbsent_ ? nullptr : "";
    }
}
