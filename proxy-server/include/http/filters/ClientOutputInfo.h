// What one pass of a request through the proxy found out about its output:
// whether the response came from the document cache, which filters it may
// pass through, the junction that produced it, and flags such as "no HTTP
// audit event for this request".
#ifndef KX_HTTP_FILTERS_CLIENTOUTPUTINFO_H
#define KX_HTTP_FILTERS_CLIENTOUTPUTINFO_H

#include <cstdint>
#include <string>

class Junction;

// Flag values of ClientOutputInfo::flags.
enum : uint32_t {
    CLIENT_OUTPUT_NO_AUDIT = 0x20,  // the request produces no HTTP audit event
};

class ClientOutputInfo {
public:
    // HTML filtering and document caching start off.
    ClientOutputInfo() = default;
    // Releases the junction holds the record still owns: the end of the
    // request is where a response junction's hold ends.
    ~ClientOutputInfo();
    ClientOutputInfo(const ClientOutputInfo&) = delete;
    ClientOutputInfo& operator=(const ClientOutputInfo&) = delete;

    bool responseFromCache() const { return fromCache_; }
    bool cacheFilterEnabled() const { return cacheFilter_; }
    bool htmlFilterEnabled() const { return htmlFilter_; }
    void setResponseFromCache(bool on) { fromCache_ = on; }
    void setCacheFilterEnabled(bool on) { cacheFilter_ = on; }
    void setHTMLFilterEnabled(bool on) { htmlFilter_ = on; }
    void enableCacheFilter(bool on) { cacheFilter_ = on; }
    void enableHtmlFilter(bool on) { htmlFilter_ = on; }
    // Policy flags of the authorization (document cache, compression,
    // streaming): each call adds its bits.
    void setAclCheckFlags(uint32_t aclFlags) { aclFlags_ |= aclFlags; }
    uint32_t aclCheckFlags() const { return aclFlags_; }

    // The key under which the cache stage stores the response: only taken
    // while the cache filter is on.
    void setCacheURL(const char* url) {
        if (cacheFilter_) cacheURL_ = url != nullptr ? url : "";
        hasCacheURL_ = cacheFilter_ ? url != nullptr : hasCacheURL_;
    }
    const char* cacheURL() const { return hasCacheURL_ ? cacheURL_.c_str() : nullptr; }
    // Flags for the cache stage, added to the earlier ones; ignored while
    // the cache filter is off.
    void setCacheFlags(uint32_t cacheFlags) {
        if (cacheFilter_) cacheFlags_ |= cacheFlags;
    }
    uint32_t cacheFlags() const { return cacheFlags_; }

    // The junction that produced the response (null for a local answer); no
    // new hold is taken for the caller.
    Junction* getResponseJunction() const { return junction_; }
    // Whether the responding junction lets scripts be filtered.
    bool responseJunctionScripting() const { return scripting_; }
    // Records the response junction. owns: the record takes over one hold
    // on it (from jct_lookup), released with jct_release when the record is
    // replaced, cleared or destroyed. The previously recorded junction is
    // released here when the record owned it.
    void setResponseJunction(Junction* junction, int owns, bool scripting = false);
    bool ownsResponseJunction() const { return ownsJunction_; }
    // Forgets the response junction but keeps an owned hold until the record
    // is destroyed: for a junction that still serves the request although it
    // is no longer the recorded one (the root junction after a remap that
    // moved nothing).
    void clearResponseJunctionKeepHold();

    uint32_t flags = 0;

private:
    void releaseOwned();

    Junction* junction_ = nullptr;
    bool ownsJunction_ = false;
    bool scripting_ = false;
    bool fromCache_ = false;
    bool hasCacheURL_ = false;
    std::string cacheURL_;
    uint32_t cacheFlags_ = 0;
    bool cacheFilter_ = false;
    bool htmlFilter_ = false;
    uint32_t aclFlags_ = 0;
    // Holds kept by clearResponseJunctionKeepHold; a request takes at most
    // one per pass, and there are never more than two passes.
    Junction* kept_[2] = {nullptr, nullptr};
};

#endif
