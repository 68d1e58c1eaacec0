// What one pass of a request through the proxy found out about its output:
// whether the response came from the document cache, which filters it may
// pass through, the junction that produced it, and flags such as "no HTTP
// audit event for this request".
#ifndef KX_TEMPLATES_CLIENTPIPE_CLIENTOUTPUTINFO_H
#define KX_TEMPLATES_CLIENTPIPE_CLIENTOUTPUTINFO_H

#include <cstdint>

class Junction;

// Flag values of ClientOutputInfo::flags.
enum : uint32_t {
    CLIENT_OUTPUT_STREAMING = 0x1,  // flush the client after every write of body bytes
    CLIENT_OUTPUT_NO_AUDIT = 0x20,  // the request produces no HTTP audit event
};

class ClientOutputInfo {
public:
    ClientOutputInfo() = default;
    ~ClientOutputInfo() = default;
    ClientOutputInfo(const ClientOutputInfo&) = delete;
    ClientOutputInfo& operator=(const ClientOutputInfo&) = delete;

    bool responseFromCache() const { return fromCache_; }
    bool cacheFilterEnabled() const { return cacheFilter_; }
    bool htmlFilterEnabled() const { return htmlFilter_; }
    void setResponseFromCache(bool on) { fromCache_ = on; }
    void enableCacheFilter(bool on) { cacheFilter_ = on; }
    void enableHtmlFilter(bool on) { htmlFilter_ = on; }

    // The junction that produced the response (null for a local answer).
    Junction* getResponseJunction() const { return junction_; }
    // Whether the responding junction lets scripts be filtered.
    bool responseJunctionScripting() const { return scripting_; }
    // owns: the junction reference was taken for this record; the junction
    // layer releases it when it sees the flag at the end of the request.
    void setResponseJunction(Junction* junction, int owns, bool scripting = false) {
        junction_ = junction;
        ownsJunction_ = owns != 0;
        scripting_ = scripting;
    }
    bool ownsResponseJunction() const { return ownsJunction_; }

    uint32_t flags = 0;

private:
    Junction* junction_ = nullptr;
    bool ownsJunction_ = false;
    bool scripting_ = false;
    bool fromCache_ = false;
    bool cacheFilter_ = false;
    bool htmlFilter_ = false;
};

#endif
