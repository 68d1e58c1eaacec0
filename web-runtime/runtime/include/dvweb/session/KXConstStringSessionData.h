// A session data item that always sends a fixed text and ignores what it
// receives.
#ifndef DVWEB_SESSION_KXCONSTSTRINGSESSIONDATA_H
#define DVWEB_SESSION_KXCONSTSTRINGSESSIONDATA_H

#include "dvweb/session/KXSessionData.h"

class KXConstStringSessionData : public KXSessionData {
  public:
    // The text must outlive the item.
    KXConstStringSessionData(KXSessionDataTable* table, unsigned key,
                             KXSessionDataPriority priority, const char* text);

    void clear() override {}
    void deserialize(const char* value, unsigned long* status) override;
    void serialize(const char** value, unsigned long* status) override;
    void serializeDone() override {}

  private:
    const char* text_;
};

#endif
