/*
 * Converts a long session value, bound by reference, to and from text.
 */
#include "dvweb/session/KXLongSessionData.h"

#include "webcore/dvw_marshal.h"

KXLongSessionData::KXLongSessionData(KXSessionDataTable* table, unsigned key,
                                     KXSessionDataPriority priority, long& value)
    : KXSessionData(table, key, priority), value_(value) {}

void KXLongSessionData::deserialize(const char* value, unsigned long* status) {
    long parsed = 0;
    *status = dvw_util_unmarshal_long(value, &parsed);
    if (*status == 0) value_ = parsed;
}

void KXLongSessionData::serialize(const char** value, unsigned long* status) {
    // The text is written into the member buffer, so the returned pointer lasts until the next
    // serialize or this object's end.
    std::size_t size = sizeof text_;
    *status = dvw_util_marshal_long(value_, &size, text_);
    *value = *status == 0 ? text_ : nullptr;
}
