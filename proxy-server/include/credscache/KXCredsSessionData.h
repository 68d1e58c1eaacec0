// The session data item of the session's credential: sent in the
// authorization API's portable form (signed with the key cooperating
// servers share); reading it replaces the entry's credential.
#ifndef KX_CREDSCACHE_KXCREDSSESSIONDATA_H
#define KX_CREDSCACHE_KXCREDSSESSIONDATA_H

#include "azn.h"
#include "dvweb/session/KXSessionData.h"

class KXCredsCacheEntry;

class KXCredsSessionData : public KXSessionData {
  public:
    KXCredsSessionData(KXSessionDataTable* table, unsigned key, KXSessionDataPriority priority,
                       KXCredsCacheEntry* entry);
    ~KXCredsSessionData() override { serializeDone(); }
    // Drops the entry's credential.
    void clear() override;
    // A text that does not import leaves the entry without credential.
    void deserialize(const char* value, unsigned long* status) override;
    void serialize(const char** value, unsigned long* status) override;
    void serializeDone() override;

  private:
    KXCredsCacheEntry* entry_;
    azn_buffer_t buffer_ = nullptr;
    // The buffer's bytes as a text.
    char* text_ = nullptr;
};

#endif
