// The typed data items of one cache entry, by registry key. The table is
// sized to the registry's highest key when it is built; an item whose key
// was registered later has no slot.
#ifndef DVWEB_SESSION_KXSESSIONDATATABLE_H
#define DVWEB_SESSION_KXSESSIONDATATABLE_H

#include <vector>

#include "dvvuruz/dv_vuruz_data.h"

class KXSessionData;
class KXSessionDataRegistry;
class KXSerializedCacheEntry;

class KXSessionDataTable {
  public:
    explicit KXSessionDataTable(KXSessionDataRegistry* registry);
    KXSessionDataTable(const KXSessionDataTable&) = delete;
    KXSessionDataTable& operator=(const KXSessionDataTable&) = delete;

    // Ignored for key 0 and for keys beyond the table.
    void setItemForKey(unsigned key, KXSessionData* item);
    KXSessionData* getItemForKey(unsigned key) const;
    unsigned size() const { return static_cast<unsigned>(items_.size()); }

    bool hasAnyChanges() const;
    void clearHasChanged();

    // Appends the items (all, or only those marked changed) in key order;
    // items marked skip-serialise are left out. The changed marks stay.
    void serialize(KXSerializedCacheEntry* out, unsigned changedOnly, unsigned long* status);
    // Reads each element into the item registered under its data class and
    // instance and clears that item's changed mark. Stops at the first
    // failure; earlier elements keep their new values.
    void deserialize(const dv_vuruz_data_t* data, unsigned long* status);

  private:
    KXSessionDataRegistry* registry_;
    std::vector<KXSessionData*> items_;
};

#endif
