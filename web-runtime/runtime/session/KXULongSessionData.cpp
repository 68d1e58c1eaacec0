/*
 * Converts one unsigned long session value to and from text, with a zero status meaning success.
 */
#include "dvweb/session/KXULongSessionData.h"

#include "webcore/dvw_marshal.h"

KXULongSessionData::KXULongSessionData(KXSessionDataTable* table, unsigned key,
                                       KXSessionDataPriority priority, unsigned long& value)
    : KXSessionData(table, key, priority), value_(value) {}

void KXULongSessionData::deserialize(const char* value, unsigned long* status) {
    unsigned long parsed = 0;
    *status = dvw_util_unmarshal_ulong(value, &parsed);
    // A failed parse leaves the earlier value untouched.
    if (*status == 0) value_ = parsed;
}

// The returned pointer refers to text_, so the caller must not free it and the next call
// overwrites it.
void KXULongSessionData::serialize(const char** value, unsigned long* status) {
    std::size_t size = sizeof text_;
    *status = dvw_util_marshal_ulong(value_, &size, text_);
    *value = *status == 0 ? text_ : nullptr;
}
