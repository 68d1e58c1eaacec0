// The version of the session's stored form: this server writes 1 and
// refuses sessions written in a later form.
#ifndef KX_CREDSCACHE_KXSESSIONFORMATSESSIONDATA_H
#define KX_CREDSCACHE_KXSESSIONFORMATSESSIONDATA_H

#include "dvweb/session/KXULongSessionData.h"

class KXSessionFormatSessionData : public KXULongSessionData {
  public:
    static constexpr unsigned long kCurrentFormat = 1;

    KXSessionFormatSessionData(KXSessionDataTable* table, unsigned key,
                               KXSessionDataPriority priority);
    // The version stays whatever happens.
    void clear() override {}
    void deserialize(const char* value, unsigned long* status) override;

    unsigned long version() const { return version_; }

  private:
    unsigned long version_ = kCurrentFormat;
};

#endif
