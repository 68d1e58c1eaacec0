// A session data item bound to a pointer to a string of the entry. No value
// deletes the string and clears the pointer; a value arriving while the
// pointer is clear creates the string (the entry then owns it). With the
// missing-is-absent flag a clear pointer travels as no value, else as "".
#ifndef DVWEB_SESSION_KXSTRINGPTRSESSIONDATA_H
#define DVWEB_SESSION_KXSTRINGPTRSESSIONDATA_H

#include "dvweb/session/KXSessionData.h"
#include "zfc/ZUTF8String.h"

class KXStringPtrSessionData : public KXSessionData {
  public:
    KXStringPtrSessionData(KXSessionDataTable* table, unsigned key, KXSessionDataPriority priority,
                           ZUTF8String_7_0_0*& value, bool missingIsAbsent);

    void clear() override;
    void deserialize(const char* value, unsigned long* status) override;
    void serialize(const char** value, unsigned long* status) override;
    void serializeDone() override {}

  private:
    ZUTF8String_7_0_0*& value_;
    bool missingIsAbsent_;
};

#endif
