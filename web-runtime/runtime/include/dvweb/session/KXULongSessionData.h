// A session data item bound to an unsigned 64-bit number of the entry,
// sent as "0x" and lower-case hexadecimal digits; read back from decimal,
// "0x" hexadecimal or leading-zero octal text that is a number throughout.
// A text that is not leaves the number as it was.
#ifndef DVWEB_SESSION_KXULONGSESSIONDATA_H
#define DVWEB_SESSION_KXULONGSESSIONDATA_H

#include "dvweb/session/KXSessionData.h"

class KXULongSessionData : public KXSessionData {
  public:
    KXULongSessionData(KXSessionDataTable* table, unsigned key, KXSessionDataPriority priority,
                       unsigned long& value);

    void clear() override { value_ = 0; }
    void deserialize(const char* value, unsigned long* status) override;
    void serialize(const char** value, unsigned long* status) override;
    void serializeDone() override {}

  private:
    unsigned long& value_;
    char text_[60] = {};
};

#endif
