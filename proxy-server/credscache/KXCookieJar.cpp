#include "credscache/KXCookieJar.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "credscache/KXCookieJarManager.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXSessionDataRegistry.h"
#include "dvweb/session/KXSessionDataTable.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

constexpr const char* kStoredName = "com.bexolin.dv.vortane.cookie-jar.stored-cookies";
constexpr const char* kManagedName = "com.bexolin.dv.vortane.cookie-jar.managed-cookies";
constexpr const char* kInstance = "vortane";
constexpr KXSessionDataPriority kItemPriority = 1;
constexpr int kStoredKind = 0;
constexpr int kManagedKind = 1;
constexpr const char* kSharedKey = "all";
constexpr const char* kManagedKey = "reset";
constexpr std::string_view kCookieSeparator = ";;";
constexpr std::string_view kSetEnd = ";;;";

unsigned long logged(int rc, unsigned long message) {
    if (rc != 0) KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, message, rc);
    return static_cast<unsigned long>(rc);
}

Cookie* copyOf(const Cookie& cookie) {
    auto* copy = new Cookie();
    copy->copyFrom(cookie);
    copy->expiryTime = cookie.expiryTime;
    return copy;
}

// Appends the Set-Cookie texts of the set's named cookies, then the end.
// Readers share the lock: the set is visited, not iterated.
void appendSet(const CookieSet& set, std::string* out) {
    bool first = true;
    set.visit([&](const Cookie& cookie) {
        if (cookie.name.isEmpty()) return;
        if (!first) out->append(kCookieSeparator);
        ZUTF8String_7_0_0 text;
        cookie.appendToString(&text);
        out->append(text.view());
        first = false;
    });
    out->append(kSetEnd);
}

// Removes and frees the first stored cookie equal to `cookie`.
bool removeEqual(CookieSet& set, const Cookie& cookie) {
    CookieSetIterator it(set);
    while (it.moveNext()) {
        if (it.current()->isEqual(cookie)) {
            it.removeDestroyCurrent();
            return true;
        }
    }
    return false;
}

void warnDropped(const Cookie& cookie, const char* junctionName) {
    KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_warning, QNFWA2990W,
                    std::string(cookie.name.view()).c_str(),
                    junctionName != nullptr ? junctionName : "");
}

}  // namespace

unsigned KXCookieJar::_qlvStoredCookiesKey = 0;
unsigned KXCookieJar::_qlvManagedCookiesKey = 0;
dvwtrace_component_t* KXCookieJar::trc_ = nullptr;

bool cookie_jar_can_keep(const Cookie& cookie) {
    ZUTF8String_7_0_0 text;
    cookie.appendToString(&text);
    const std::string_view view = text.view();
    // Next to a separator, a ";" at either end would make a longer one.
    return !view.empty() && view.find(kCookieSeparator) == std::string_view::npos &&
           view.front() != ';' && view.back() != ';';
}

// --- set-up and references ---------------------------------------------------

void KXCookieJar::setup() {
    if (trc_ == nullptr) trc_ = dvwtrace_init(nsupper_svc_handle, wns_s_session);
}

void KXCookieJar::registerQLVKeys(KXSessionDataRegistry* registry) {
    _qlvStoredCookiesKey = registry->registerData(kStoredName, kInstance);
    _qlvManagedCookiesKey = registry->registerData(kManagedName, kInstance);
}

KXCookieJar::KXCookieJar(KXSessionDataTable* table)
    : storedItem_(table, _qlvStoredCookiesKey, this, kStoredKind),
      managedItem_(table, _qlvManagedCookiesKey, this, kManagedKind) {
    lockMade_ = logged(pthread_rwlock_init(&lock_, nullptr), QNFYT0454E) == 0;
}

KXCookieJar::~KXCookieJar() {
    if (lockMade_) pthread_rwlock_destroy(&lock_);
    managed_.empty();
    stored_.clear();
}

unsigned long KXCookieJar::lock(int type) {
    if (!lockMade_) return 0;
    int rc = 0;
    if (type == READ_LOCK) {
        rc = pthread_rwlock_rdlock(&lock_);
    } else if (type == WRITE_LOCK) {
        rc = pthread_rwlock_wrlock(&lock_);
        if (rc == 0) writing_ = true;
    }
    return logged(rc, QNFYT0456E);
}

unsigned long KXCookieJar::unlock() {
    if (!lockMade_) return 0;
    if (writing_) {
        // Every change of the stored cookies is made under the write lock:
        // what a request may skip without the lock is known as it ends.
        writing_ = false;
        anyStored_.store(!stored_.empty(), std::memory_order_release);
    }
    return logged(pthread_rwlock_unlock(&lock_), QNFYT0457E);
}

unsigned long KXCookieJar::getReference() {
    references_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

unsigned long KXCookieJar::releaseReference(KXCookieJar* jar) {
    if (jar == nullptr) return 0;
    // The last holder frees it, after what every other holder did with it.
    if (jar->references_.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete jar;
    return 0;
}

// --- cookies -------------------------------------------------------------------

std::string KXCookieJar::junctionKey(const char* junctionName) const {
    return kxcfg.junction_share_cookies != 0 ? std::string(kSharedKey) : std::string(junctionName);
}

void KXCookieJar::addCookie(const KXCookieJarManager* manager, const Cookie* cookie) {
    if (manager != nullptr && !manager->shouldManageCookie(cookie->name.getChars())) return;
    if (managed_.getByName(cookie->name.getChars()) != nullptr) return;
    if (!cookie_jar_can_keep(*cookie)) return;
    managed_.put(copyOf(*cookie), byNameAndPath);
    managedItem_.setHasChanged(1);
}

unsigned long KXCookieJar::processResponse(const KXCookieJarManager* manager,
                                           HTTPResponse* response, const char* junctionName) {
    if (response == nullptr || junctionName == nullptr || manager == nullptr) return 0;
    if (!manager->hasStorePatterns() && !manager->hasManagePatterns()) return 0;
    DVWTRACE(trc_, 8, "KXCookieJar::processResponse");

    if (!manager->hasStorePatterns()) {
        const unsigned long st = lock(WRITE_LOCK);
        if (st != 0) return st;
        CookieSetIterator it(response->cookies);
        while (it.moveNext()) {
            if (!cookie_jar_can_keep(*it.current())) {
                if (manager->shouldManageCookie(it.current()->name.getChars()))
                    warnDropped(*it.current(), junctionName);
                continue;
            }
            addCookie(manager, it.current());
        }
        return unlock();
    }

    const std::string key = junctionKey(junctionName);
    const unsigned long st = lock(WRITE_LOCK);
    if (st != 0) return st;
    CookieSetIterator it(response->cookies);
    while (it.moveNext()) {
        Cookie* cookie = it.current();
        if (!manager->shouldStoreCookie(cookie->name.getChars())) {
            if (!cookie_jar_can_keep(*cookie)) {
                if (manager->shouldManageCookie(cookie->name.getChars()))
                    warnDropped(*cookie, junctionName);
            } else {
                addCookie(manager, cookie);
            }
            continue;
        }
        // A stored cookie never reaches the browser, whatever happens here.
        std::unique_ptr<Cookie> taken(it.removeCurrent());
        if (!cookie_jar_can_keep(*taken)) {
            // Its text would cut the stored form where the back end chose,
            // planting cookies under other keys when the session is read.
            warnDropped(*taken, junctionName);
            continue;
        }
        std::unique_ptr<CookieSet>& set = stored_[key];
        if (!set) set = std::make_unique<CookieSet>();
        const bool alive = taken->maxAgeValid() && !taken->hasExpired();
        Cookie* equal = nullptr;
        {
            CookieSetIterator inSet(*set);
            while (inSet.moveNext()) {
                if (inSet.current()->isEqual(*taken)) {
                    equal = inSet.current();
                    break;
                }
            }
        }
        if (equal != nullptr) {
            if (alive) {
                if (taken->hasChanged(equal)) {
                    set->put(taken.release(), byNamePathAndDomain);
                    storedItem_.setHasChanged(1);
                }
            } else {
                removeEqual(*set, *taken);
                storedItem_.setHasChanged(1);
            }
        } else if (alive) {
            set->put(taken.release(), alwaysAppend);
            storedItem_.setHasChanged(1);
        }
    }
    return unlock();
}

unsigned long KXCookieJar::prepareRequest(HTTPRequest* request, const char* host, const char* path,
                                          const char* junctionName, bool secure,
                                          bool allowDomainCookies, bool validateDomainCookies) {
    if (request == nullptr || host == nullptr || path == nullptr || junctionName == nullptr)
        return 0;
    // Most sessions' jars store nothing: their requests take no lock. A
    // cookie stored meanwhile by another request of the session is one its
    // response brought after this request was on its way.
    if (lockMade_ && !anyStored_.load(std::memory_order_acquire)) return 0;
    const std::string key = junctionKey(junctionName);
    unsigned long st = lock(READ_LOCK);
    if (st != 0) return st;
    const auto found = stored_.find(key);
    if (found == stored_.end() || !found->second) return unlock();

    // Stored cookies stay untouched under the read lock: matching may
    // rewrite a domain and caches the expiry, so it works on the copy that
    // the request would get anyway.
    std::vector<std::unique_ptr<Cookie>> expired;
    found->second->visit([&](const Cookie& stored) {
        std::unique_ptr<Cookie> copy(copyOf(stored));
        copy->expiryTime = 0;
        if (copy->hasExpired()) {
            expired.push_back(std::move(copy));
            return;
        }
        if (!copy->match(path, host, allowDomainCookies ? 1 : 0, validateDomainCookies ? 1 : 0))
            return;
        if (copy->secure != 0 && !secure) return;
        request->cookies.put(copy.release(), alwaysAppend);
    });
    st = unlock();
    if (st != 0 || expired.empty()) return st;

    st = lock(WRITE_LOCK);
    if (st != 0) return st;
    const auto again = stored_.find(key);
    if (again != stored_.end() && again->second) {
        for (const auto& cookie : expired) removeEqual(*again->second, *cookie);
        storedItem_.setHasChanged(1);
    }
    return unlock();
}

unsigned long KXCookieJar::processClientRequest(const KXCookieJarManager* manager,
                                                HTTPRequest* request) {
    if (manager == nullptr || request == nullptr || !manager->hasManagePatterns()) return 0;
    const unsigned long st = lock(WRITE_LOCK);
    if (st != 0) return st;
    CookieSetIterator it(request->cookies);
    while (it.moveNext()) addCookie(manager, it.current());
    return unlock();
}

unsigned long KXCookieJar::manageCookie(const KXCookieJarManager* manager, const Cookie* cookie) {
    if (cookie == nullptr) return 0;
    const unsigned long st = lock(WRITE_LOCK);
    if (st != 0) return st;
    addCookie(manager, cookie);
    return unlock();
}

unsigned long KXCookieJar::getManagedCookie(const char* name, Cookie** out) {
    *out = nullptr;
    const unsigned long st = lock(READ_LOCK);
    if (st != 0) return st;
    const Cookie* found = name != nullptr ? managed_.getByName(name) : nullptr;
    if (found != nullptr) *out = copyOf(*found);
    return unlock();
}

unsigned long KXCookieJar::resetManagedCookies(HTTPResponse* response) {
    if (response == nullptr) return 0;
    const unsigned long st = lock(WRITE_LOCK);
    if (st != 0) return st;
    CookieSetIterator it(managed_);
    while (it.moveNext()) {
        const Cookie* kept = it.current();
        auto* clearing = new Cookie();
        clearing->name = kept->name;
        clearing->domain = kept->domain;
        clearing->path = kept->path;
        clearing->makeClearCookie();
        response->cookies.put(clearing, byNameAndPath);
    }
    return unlock();
}

unsigned long KXCookieJar::clearStoredCookies(const char* junctionName,
                                              const KXCookieJarManager* manager,
                                              HTTPRequest* request) {
    if (junctionName == nullptr) return 0;
    if (request != nullptr && manager != nullptr) {
        CookieSetIterator it(request->cookies);
        while (it.moveNext()) {
            if (manager->shouldStoreCookie(it.current()->name.getChars()))
                it.removeDestroyCurrent();
        }
    }
    const std::string key = junctionKey(junctionName);
    const unsigned long st = lock(WRITE_LOCK);
    if (st != 0) return st;
    const auto found = stored_.find(key);
    if (found != stored_.end() && found->second && found->second->count() > 0) {
        found->second->empty();
        storedItem_.setHasChanged(1);
    }
    return unlock();
}

int KXCookieJar::storedCookieCount(const char* junctionKey) {
    if (lock(READ_LOCK) != 0) return 0;
    const auto found = stored_.find(junctionKey != nullptr ? junctionKey : "");
    const int count = found != stored_.end() && found->second ? found->second->count() : 0;
    unlock();
    return count;
}

int KXCookieJar::managedCookieCount() {
    if (lock(READ_LOCK) != 0) return 0;
    const int count = managed_.count();
    unlock();
    return count;
}

// --- stored form ---------------------------------------------------------------

void KXCookieJar::serializeStored(std::string* out) {
    for (auto& [key, set] : stored_) {
        if (!set) continue;
        out->append(key);
        out->push_back('#');
        appendSet(*set, out);
    }
}

void KXCookieJar::serializeManaged(std::string* out) {
    out->append(kManagedKey);
    out->push_back('#');
    appendSet(managed_, out);
}

unsigned long KXCookieJar::deserializeText(const char* text, int kind) {
    if (kind == kStoredKind) {
        stored_.clear();
    } else {
        managed_.empty();
    }
    std::string_view rest(text != nullptr ? text : "");
    while (!rest.empty()) {
        const std::size_t hash = rest.find('#');
        const std::size_t end =
            hash == std::string_view::npos ? hash : rest.find(kSetEnd, hash + 1);
        if (end == std::string_view::npos) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA1981W,
                       kind == kStoredKind ? kStoredName : kManagedName);
            return QNFWA1981W;
        }
        const std::string key(rest.substr(0, hash));
        std::string_view cookies = rest.substr(hash + 1, end - hash - 1);
        rest.remove_prefix(end + kSetEnd.size());
        CookieSet* set = &managed_;
        if (kind == kStoredKind) {
            std::unique_ptr<CookieSet>& slot = stored_[key];
            slot = std::make_unique<CookieSet>();
            set = slot.get();
        }
        while (!cookies.empty()) {
            const std::size_t sep = cookies.find(kCookieSeparator);
            const std::string one(cookies.substr(0, sep));
            cookies = sep == std::string_view::npos ? std::string_view()
                                                    : cookies.substr(sep + kCookieSeparator.size());
            if (one.empty()) continue;
            auto cookie = std::make_unique<Cookie>();
            cookie->fromString(one.c_str());
            // Only what a jar could have written is kept.
            if (cookie->name.isEmpty() || !cookie_jar_can_keep(*cookie)) continue;
            cookie->hasExpired();  // caches the expiry under the write lock
            set->put(cookie.release(), byNamePathAndDomain);
        }
    }
    return 0;
}

KXCookieJar::SessionData::SessionData(KXSessionDataTable* table, unsigned key, KXCookieJar* jar,
                                      int kind)
    : KXSessionData(table, key, kItemPriority), jar_(jar), kind_(kind) {}

void KXCookieJar::SessionData::serialize(const char** value, unsigned long* status) {
    *value = nullptr;
    *status = jar_->lock(READ_LOCK);
    if (*status != 0) return;
    text_.clear();
    if (kind_ == kStoredKind) {
        jar_->serializeStored(&text_);
    } else {
        jar_->serializeManaged(&text_);
    }
    *status = jar_->unlock();
    *value = text_.c_str();
}

void KXCookieJar::SessionData::deserialize(const char* value, unsigned long* status) {
    *status = jar_->lock(WRITE_LOCK);
    if (*status != 0) return;
    *status = jar_->deserializeText(value, kind_);
    if (*status == 0) setHasChanged(0);
    const unsigned long unlocked = jar_->unlock();
    if (*status == 0) *status = unlocked;
}
