// A session data item bound to the entry's owned pointer to a byte input
// stream (the body of a request cached across a login), sent as standard
// base64 of the stream's whole buffer.
#ifndef KX_CREDSCACHE_KXBUFFERSESSIONDATA_H
#define KX_CREDSCACHE_KXBUFFERSESSIONDATA_H

#include "dvweb/session/KXSessionData.h"

class BufferInStream;

class KXBufferSessionData : public KXSessionData {
  public:
    KXBufferSessionData(KXSessionDataTable* table, unsigned key, KXSessionDataPriority priority,
                        BufferInStream** body);
    ~KXBufferSessionData() override { serializeDone(); }
    void clear() override;
    void deserialize(const char* value, unsigned long* status) override;
    void serialize(const char** value, unsigned long* status) override;
    void serializeDone() override;

  private:
    BufferInStream** body_;
    char* text_ = nullptr;
};

#endif
