// The token service's permitting answers for bearer tokens, by access
// token: bounded by a number of entries (least recently used evicted),
// each living until the expiry the service gave; a monitor thread removes
// expired entries every 30 seconds.
#ifndef OAUTH_DVWOAUTHRESPONSECACHE_H
#define OAUTH_DVWOAUTHRESPONSECACHE_H

#include <pthread.h>

#include <cstdint>
#include <string>

#include "DVWLRUCache.h"
#include "DVWOAuthRSTR.h"
#include "DVWRefPtr.h"

class DVWOAuthResponseCache {
public:
    DVWOAuthResponseCache() = default;
    DVWOAuthResponseCache(const DVWOAuthResponseCache&) = delete;
    DVWOAuthResponseCache& operator=(const DVWOAuthResponseCache&) = delete;
    ~DVWOAuthResponseCache() { shutdown(); }

    void setMaxSize(uint32_t n);
    uint32_t getMaxSize();
    // Starts the monitor; 0 or 0x38CF013A. A started cache stays as it is.
    unsigned long initialize();
    DVWRefPtr<DVWOAuthRSTR> getRSTR(const std::string& token);
    void putRSTR(const std::string& token, const DVWRefPtr<DVWOAuthRSTR>& answer);
    // Stops the monitor (it ends its wait at once) and empties the cache.
    void shutdown();

    void monitorExpiredResponses();
    // How long the monitor waits between scans (tests shorten it).
    void setMonitorIntervalForTests(int milliseconds) { intervalMilliseconds_ = milliseconds; }
    size_t size();
    bool started() const { return started_; }

private:
    bool started_ = false;
    DVWLRUCache<std::string, DVWRefPtr<DVWOAuthRSTR>> entries_;
    pthread_t monitor_{};
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;
    bool stop_ = false;
    int intervalMilliseconds_ = 30 * 1000;
};

extern "C" void* dvwoauthresponsecache_monitor(void* cache);

#endif
