// A session data item bound to a string of the entry. With the
// empty-is-absent flag an empty string travels as no value.
#ifndef DVWEB_SESSION_KXSTRINGSESSIONDATA_H
#define DVWEB_SESSION_KXSTRINGSESSIONDATA_H

#include "dvweb/session/KXSessionData.h"
#include "zfc/ZUTF8String.h"

class KXStringSessionData : public KXSessionData {
  public:
    KXStringSessionData(KXSessionDataTable* table, unsigned key, KXSessionDataPriority priority,
                        ZUTF8String_7_0_0& value, bool emptyIsAbsent);

    void clear() override;
    // No value gives the empty string.
    void deserialize(const char* value, unsigned long* status) override;
    void serialize(const char** value, unsigned long* status) override;
    void serializeDone() override {}

  private:
    ZUTF8String_7_0_0& value_;
    bool emptyIsAbsent_;
};

#endif
