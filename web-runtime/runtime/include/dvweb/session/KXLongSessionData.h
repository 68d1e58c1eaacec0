// A session data item bound to a signed 64-bit number of the entry, sent as
// "0x%lx", or "-0x%lx" of the magnitude for a negative number; read back
// like the unsigned item, with an optional sign. A text that is not a
// number throughout leaves the number as it was.
#ifndef DVWEB_SESSION_KXLONGSESSIONDATA_H
#define DVWEB_SESSION_KXLONGSESSIONDATA_H

#include "dvweb/session/KXSessionData.h"

class KXLongSessionData : public KXSessionData {
  public:
    KXLongSessionData(KXSessionDataTable* table, unsigned key, KXSessionDataPriority priority,
                      long& value);

    void clear() override { value_ = 0; }
    void deserialize(const char* value, unsigned long* status) override;
    void serialize(const char** value, unsigned long* status) override;
    void serializeDone() override {}

  private:
    long& value_;
    char text_[60] = {};
};

#endif
