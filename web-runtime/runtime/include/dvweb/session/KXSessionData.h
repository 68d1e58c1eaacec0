// One typed piece of a session that can travel to the session server: an
// item bound to a variable of its cache entry, with a replication priority
// and a changed mark. Items of priority 0 stay local: they are not entered
// in the entry's table, never serialised and never marked changed.
#ifndef DVWEB_SESSION_KXSESSIONDATA_H
#define DVWEB_SESSION_KXSESSIONDATA_H

#include <cstdint>

#include "zfc/ZObject.h"

// 0 = local only; 1, 2, 3 = replicated (change policy 0, 1, 2 in a data list).
typedef std::int32_t KXSessionDataPriority;

class KXSessionDataTable;

class KXSessionData : public ZObject_7_0_0 {
  public:
    KXSessionData(KXSessionDataTable* table, unsigned key, KXSessionDataPriority priority);
    KXSessionData(const KXSessionData&) = delete;
    KXSessionData& operator=(const KXSessionData&) = delete;

    // Resets the bound variable.
    virtual void clear() = 0;
    // Reads the text form (NULL = no value) into the bound variable.
    virtual void deserialize(const char* value, unsigned long* status) = 0;
    // The text form (NULL = no value), valid until the item is next
    // serialised or changed.
    virtual void serialize(const char** value, unsigned long* status) = 0;
    virtual void serializeDone() = 0;

    // Marks or unmarks; only an item of priority above 0 can be marked.
    // Returns the priority.
    KXSessionDataPriority setHasChanged(unsigned changed);
    unsigned hasChanged() const { return changed_; }
    KXSessionDataPriority getPriority() const { return priority_; }
    unsigned skipSerialize() const { return skip_; }
    void setSkipSerialize(unsigned skip) { skip_ = skip; }
    unsigned getKey() const { return key_; }

    // The data list's change policy for a priority: 2 -> 1, 3 -> 2, else 0.
    static std::int32_t changePolicyOf(KXSessionDataPriority priority);

  private:
    unsigned changed_ = 0;
    unsigned skip_ = 0;
    KXSessionDataPriority priority_;
    unsigned key_;
};

#endif
