// The cookie jar of one user session. Back-end cookies whose names the
// junction lists as stored are taken out of its responses, kept here per
// junction (or for all junctions when [junction] share-cookies is on) and
// added to later requests through that junction; the browser never sees
// them. Cookies whose names the junction lists as managed are remembered by
// name, path and domain so that logout can clear them in the browser.
//
// The jar lives in the session entry, which counts one reference; each
// request using the session counts another for its duration, so the jar
// may outlive the entry. A read/write lock guards the contents: requests
// read concurrently, responses and logins write. Both sets are session data
// items and travel with the session.
#ifndef KX_CREDSCACHE_KXCOOKIEJAR_H
#define KX_CREDSCACHE_KXCOOKIEJAR_H

#include <pthread.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "credscache/KXCountedReference.h"
#include "dvweb/session/KXSessionData.h"
#include "http/http_cookie_set.h"
#include "webcore/dvwtrace.h"
#include "zfc/ZUTF8String.h"

class HTTPRequest;
class HTTPResponse;
class KXCookieJarManager;
class KXSessionDataRegistry;
class KXSessionDataTable;

class KXCookieJar {
  public:
    enum LockType { READ_LOCK = 0, WRITE_LOCK = 1 };

    // One of the jar's two session data items: the stored cookies (kind 0)
    // or the managed cookies (kind 1) as text.
    class SessionData : public KXSessionData {
      public:
        SessionData(KXSessionDataTable* table, unsigned key, KXCookieJar* jar, int kind);
        void clear() override { text_.clear(); }
        void deserialize(const char* value, unsigned long* status) override;
        void serialize(const char** value, unsigned long* status) override;
        void serializeDone() override { clear(); }

      private:
        KXCookieJar* jar_;
        int kind_;
        std::string text_;
    };

    // Holds one count on a jar while it points at one.
    using Reference = KXCountedReference<KXCookieJar>;

    // The jar's items enter the table (when it has slots for them).
    explicit KXCookieJar(KXSessionDataTable* table);
    KXCookieJar(const KXCookieJar&) = delete;
    KXCookieJar& operator=(const KXCookieJar&) = delete;
    ~KXCookieJar();

    // The trace component; while the configuration is read.
    static void setup();
    // Registers the two item names; from the session entry's set-up.
    static void registerQLVKeys(KXSessionDataRegistry* registry);

    // Counted apart from the jar's lock, which guards the cookies: every
    // request of the session takes and drops a count. Both always 0.
    unsigned long getReference();
    // The last release frees the jar.
    static unsigned long releaseReference(KXCookieJar* jar);

    // type: READ_LOCK or WRITE_LOCK; any other value takes no lock.
    unsigned long lock(int type);
    unsigned long unlock();

    // The back end's response: stored cookies leave it, managed ones are
    // remembered. Returns the lock status.
    unsigned long processResponse(const KXCookieJarManager* manager, HTTPResponse* response,
                                  const char* junctionName);
    // The stored cookies that apply to the back-end request are added to it.
    unsigned long prepareRequest(HTTPRequest* request, const char* host, const char* path,
                                 const char* junctionName, bool secure, bool allowDomainCookies,
                                 bool validateDomainCookies);
    // The client's cookies offered to the managed set.
    unsigned long processClientRequest(const KXCookieJarManager* manager, HTTPRequest* request);
    // One cookie of the proxy itself (manager null: no pattern check).
    unsigned long manageCookie(const KXCookieJarManager* manager, const Cookie* cookie);
    // A copy of the first managed cookie of exactly this name, or null.
    unsigned long getManagedCookie(const char* name, Cookie** out);
    // A clearing cookie for each managed cookie goes into the response.
    unsigned long resetManagedCookies(HTTPResponse* response);
    // The request loses its stored-pattern cookies and the junction's
    // stored set is emptied.
    unsigned long clearStoredCookies(const char* junctionName, const KXCookieJarManager* manager,
                                     HTTPRequest* request);

    // Number of cookies stored for a junction key (tests, statistics).
    int storedCookieCount(const char* junctionKey);
    int managedCookieCount();
    int referenceCount() const { return references_.load(std::memory_order_acquire); }

    static unsigned _qlvStoredCookiesKey;
    static unsigned _qlvManagedCookiesKey;

  private:
    using StoredTable = std::map<std::string, std::unique_ptr<CookieSet>>;

    // With the write lock held.
    void addCookie(const KXCookieJarManager* manager, const Cookie* cookie);
    std::string junctionKey(const char* junctionName) const;
    void serializeStored(std::string* out);
    void serializeManaged(std::string* out);
    // With the write lock held; status 0 or the coding error.
    unsigned long deserializeText(const char* text, int kind);

    static dvwtrace_component_t* trc_;

    pthread_rwlock_t lock_;
    bool lockMade_ = false;
    std::atomic<int> references_{0};
    // Whether the stored table has any junction's set: written as the write
    // lock is let go, read by requests before they take the read lock.
    std::atomic<bool> anyStored_{false};
    bool writing_ = false;  // under the write lock
    StoredTable stored_;
    CookieSet managed_;
    SessionData storedItem_;
    SessionData managedItem_;
};

// Whether a cookie can be kept in a jar: its text form must not hold the
// separators of the stored form (";;", or a ";" at either end).
bool cookie_jar_can_keep(const Cookie& cookie);

#endif
