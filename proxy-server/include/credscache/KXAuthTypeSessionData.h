// A session data item bound to an authentication-type bit, sent as the
// type's name. A value that is not exactly one known type (0 included)
// travels as no value; a name no type has reads as 0.
#ifndef KX_CREDSCACHE_KXAUTHTYPESESSIONDATA_H
#define KX_CREDSCACHE_KXAUTHTYPESESSIONDATA_H

#include "dvweb/session/KXSessionData.h"

class KXAuthTypeSessionData : public KXSessionData {
  public:
    KXAuthTypeSessionData(KXSessionDataTable* table, unsigned key, KXSessionDataPriority priority,
                          unsigned* bit);
    void clear() override { *bit_ = 0; }
    void deserialize(const char* value, unsigned long* status) override;
    void serialize(const char** value, unsigned long* status) override;
    void serializeDone() override {}

  private:
    unsigned* bit_;
};

#endif
