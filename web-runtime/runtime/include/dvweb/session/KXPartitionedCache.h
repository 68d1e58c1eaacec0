// The named caches of a session cache: each one cache core with its own
// time-outs, limits and reauthentication settings, read from the stanza
// configuration file with per-name keys ("<name>-timeout" in [session],
// "<name>-reauth-for-inactive" in [reauthentication], ...) that override
// the caller's defaults. A session key's cache index names the cache that
// holds the session; index -1 searches them all, the last first.
//
// All locking is the cores'. Each operation returns 0 or a status code.
#ifndef DVWEB_SESSION_KXPARTITIONEDCACHE_H
#define DVWEB_SESSION_KXPARTITIONEDCACHE_H

#include <string>
#include <vector>

#include "dvweb/session/ses_cache.h"
#include "webcore/dvwtrace.h"

class KXCacheKey;
class KXCacheMgmtData;
struct stanzaFile;

class KXPartitionedCache {
  public:
    // The caller's defaults, in the order of the settings.
    struct default_config_data_t {
        int timeout;
        int inactiveTimeout;
        int maxTimeoutFlushInterval;
        int maxEntries;
        int reauthExtendLifetime;
        bool reauthForInactive;
        bool reauthResetLifetime;
    };

    // Reads one named cache's settings from the configuration file, which
    // it opens on first use and closes when destroyed.
    class Config {
      public:
        Config(const char* name, const char* configFile, dvwtrace_component_t* trace);
        Config(const Config&) = delete;
        Config& operator=(const Config&) = delete;
        ~Config();

        // A missing key leaves *value alone. A value that is not a decimal
        // number (integer; below 0 only when allowed) or one of the boolean
        // words is logged and gives "Could not load configuration".
        unsigned long getElement(const char* stanza, const char* key, int* value,
                                 bool allowNegative = true);
        unsigned long getElement(const char* stanza, const char* key, bool* value);

      private:
        // Reads the entry, if any, with parse (false: a bad value).
        template <typename Parse>
        unsigned long read(const char* stanza, const char* key, Parse parse);
        // The entry's value (NULL when absent), with the status of opening.
        unsigned long find(const char* stanza, const char* key, const char** value);

        std::string name_;
        std::string configFile_;
        dvwtrace_component_t* trace_;
        stanzaFile* file_ = nullptr;
    };

    explicit KXPartitionedCache(dvwtrace_component_t* trace);
    KXPartitionedCache(const KXPartitionedCache&) = delete;
    KXPartitionedCache& operator=(const KXPartitionedCache&) = delete;
    ~KXPartitionedCache();

    // Builds one named cache per name (a NULL-terminated list), all or none.
    unsigned long initialize(const char** names, const char* configFile,
                             const default_config_data_t* defaults, const ses_cache_stats_t* stats);

    // Adds the record under its key's look-up key in its key's named cache.
    // Without replace an entry already there wins: *existing receives the
    // record found (or this one). The entry is held either way.
    unsigned long addEntry(KXCacheMgmtData* record, long lifetime, int inactivityTimeout,
                           ses_cache_destroy_fn destroy, bool replace, KXCacheMgmtData** existing);
    // Finds and holds (shared: only to read it, beside other readers).
    // Found but expired: 0 and no record.
    unsigned long findEntry(KXCacheKey* key, bool refreshInactivity, bool extendLifetime,
                            KXCacheMgmtData** record, bool shared = false);
    // Whether the calling thread holds the record exclusively; shared only.
    bool heldExclusively(KXCacheMgmtData* record) const;
    bool heldShared(KXCacheMgmtData* record) const;
    unsigned long revertInactivityTime(KXCacheKey* key);
    // The record already carries the new key; oldKey names where it is now.
    unsigned long renameEntry(KXCacheKey* oldKey, KXCacheMgmtData* record);

    // Core operations on a held record's core entry.
    unsigned long removeEntry(KXCacheMgmtData* record);
    unsigned long unlockEntry(KXCacheMgmtData* record);
    unsigned long reactivateEntry(KXCacheMgmtData* record);
    unsigned long setEntryLifetimeTimeout(KXCacheMgmtData* record, long expiry);
    unsigned long setEntryInactivityTimeout(KXCacheMgmtData* record, int seconds);
    long getEntryLifetimeTimeout(KXCacheMgmtData* record);
    int entryIsActive(KXCacheMgmtData* record);

    // One named cache, or every one for -1.
    void flush(int index);
    // Destroys every named cache (the last first); their entries' destroy
    // functions run with reason 4.
    void destroyCaches();

    int getCount() const { return static_cast<int>(caches_.size()); }
    const char* getName(int index) const;
    ses_cache_t* getCore(int index) const;

  private:
    struct NamedCache {
        ses_cache_t* core;
        std::string name;
    };

    // The record's named cache, or NULL after logging an invalid session ID.
    NamedCache* cacheOf(KXCacheMgmtData* record);
    // Traces the operation and runs it on the record's named cache; an
    // invalid session ID when the record's key names none.
    template <typename Run>
    unsigned long onRecord(const char* operation, KXCacheMgmtData* record, Run run);
    bool validIndex(int index) const { return index >= 0 && index < getCount(); }
    // Look-up in one named cache, or in all for -1 (the last first).
    int lookup(int index, int type, const unsigned char* key, int length, bool refresh, bool extend,
               bool shared, ses_cache_entry** out);

    dvwtrace_component_t* trace_;
    std::vector<NamedCache> caches_;
};

#endif
