// The serialised form of one cache entry: a session data list that owns
// every text in it, filled item by item.
#ifndef DVWEB_SESSION_KXSERIALIZEDCACHEENTRY_H
#define DVWEB_SESSION_KXSERIALIZEDCACHEENTRY_H

#include "dvvuruz/dv_vuruz_data.h"
#include "dvweb/session/KXSessionData.h"

class KXSerializedCacheEntry {
  public:
    KXSerializedCacheEntry() = default;
    KXSerializedCacheEntry(const KXSerializedCacheEntry&) = delete;
    KXSerializedCacheEntry& operator=(const KXSerializedCacheEntry&) = delete;
    ~KXSerializedCacheEntry();

    // Appends copies of the texts (value NULL = no value); the change
    // policy comes from the priority, the length is -1 (a text).
    void addData(const char* dataClass, const char* instance, KXSessionDataPriority priority,
                 const char* value, unsigned long* status);
    const dv_vuruz_data_t* getAllData() const { return &data_; }
    int getDataSize() const { return data_.count; }

  private:
    static constexpr int kGrowth = 10;

    dv_vuruz_data_t data_{0, nullptr};
    int capacity_ = 0;
};

#endif
