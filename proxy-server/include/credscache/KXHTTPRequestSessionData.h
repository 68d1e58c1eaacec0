// A session data item bound to the entry's owned pointer to the request
// cached across a login, sent as standard base64 of its request line and
// headers (the body travels in an item of its own).
#ifndef KX_CREDSCACHE_KXHTTPREQUESTSESSIONDATA_H
#define KX_CREDSCACHE_KXHTTPREQUESTSESSIONDATA_H

#include "dvweb/session/KXSessionData.h"

class HTTPRequest;

class KXHTTPRequestSessionData : public KXSessionData {
  public:
    // The largest request head read back.
    static constexpr unsigned long kMaxHeadSize = 65536;

    KXHTTPRequestSessionData(KXSessionDataTable* table, unsigned key,
                             KXSessionDataPriority priority, HTTPRequest** request);
    ~KXHTTPRequestSessionData() override { serializeDone(); }
    void clear() override;
    // A text that does not parse leaves no request and fails.
    void deserialize(const char* value, unsigned long* status) override;
    void serialize(const char** value, unsigned long* status) override;
    void serializeDone() override;

  private:
    HTTPRequest** request_;
    char* text_ = nullptr;
};

#endif
