#include "dvweb/session/KXBoolSessionData.h"

#include "webcore/dvw_marshal.h"

KXBoolSessionData::KXBoolSessionData(KXSessionDataTable* table, unsigned key,
                                     KXSessionDataPriority priority, unsigned& value)
    : KXSessionData(table, key, priority), value_(value) {}

void KXBoolSessionData::deserialize(const char* value, unsigned long* status) {
    int parsed = 0;
    *status = dvw_util_unmarshal_bool(value, &parsed);
    if (*status == 0) value_ = static_cast<unsigned>(parsed);
}

void KXBoolSessionData::serialize(const char** value, unsigned long* status) {
    std::size_t size = sizeof text_;
    // A flag beyond int's range must not wrap into 0 or 1.
    const int flag = value_ <= 1 ? static_cast<int>(value_) : 2;
    *status = dvw_util_marshal_bool(flag, &size, text_);
    *value = *status == 0 ? text_ : nullptr;
}
