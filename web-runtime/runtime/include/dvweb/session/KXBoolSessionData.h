// A session data item bound to a flag of the entry: "true" for 1, "false"
// for 0, exactly. A flag holding anything else cannot be serialised, and a
// text other than the two leaves the flag as it was.
#ifndef DVWEB_SESSION_KXBOOLSESSIONDATA_H
#define DVWEB_SESSION_KXBOOLSESSIONDATA_H

#include "dvweb/session/KXSessionData.h"

class KXBoolSessionData : public KXSessionData {
  public:
    KXBoolSessionData(KXSessionDataTable* table, unsigned key, KXSessionDataPriority priority,
                      unsigned& value);

    void clear() override { value_ = 0; }
    void deserialize(const char* value, unsigned long* status) override;
    void serialize(const char** value, unsigned long* status) override;
    void serializeDone() override {}

  private:
    unsigned& value_;
    char text_[10] = {};
};

#endif
