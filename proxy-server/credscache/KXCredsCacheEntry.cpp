#include "credscache/KXCredsCacheEntry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "authn/authn_groups.h"
#include "authn/mark_ssl_entry.h"
#include "dvvuruz/dv_vuruz_names.h"
#include "dvweb/BufferInStream.h"
#include "dvweb/runtime_msg.h"
#include "dvweb/session/KXSessionDataRegistry.h"
#include "http/http_request.h"
#include "http/server/KxHTTPCallMgr.h"
#include "authn/authn_cache.h"
#include "kv_uuid.h"
#include "kv/kv_creds_share.h"
#include "server/audit/KXAuditAuthentication.h"
#include "server/config/kx_config.h"
#include "webcore/dvwnbr.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Sets an attribute of the session's credential. Requests in flight may
// hold the credential itself (shared with them for their life, never
// copied): the session then goes on with a copy of its own, changed, and
// they keep what they started with. False when it could not be set.
bool set_own_cred_attribute(azn_creds_h_t& creds, const char* name, const char* value) {
    if (creds == 0) return false;
    if (azn_creds_is_shared(creds) != 0) {
        azn_creds_h_t own = 0;
        if (azn_creds_copy(creds, &own) != 0) return false;
        azn_creds_delete(&creds);
        creds = own;
    }
    return azn_creds_set_attr_value_string(creds, 0, name, value) == 0;
}

constexpr const char* kVortane = "vortane";
constexpr const char* kQlv = "qlv";
constexpr const char* kSessionIndexAttr = "tagvalue_session_index";
constexpr const char* kLoginUserNameAttr = "tagvalue_login_user_name";
constexpr const char* kMaxSessionsAttr = "tagvalue_max_concurrent_web_sessions";
constexpr const char* kOwnerItemName = "com.bexolin.dv.qx.user-name";
constexpr const char* kSessionClass = "com.bexolin.dv.qx";

constexpr KXSessionDataPriority kLocal = 0;

void noMemory() {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
}

void aznFailed(const char* call, unsigned long rc) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, call, rc);
}

unsigned long now() {
    return static_cast<unsigned long>(std::time(nullptr));
}

// Marks the item when the value changes, then stores it.
template <typename T, typename U>
void setMarked(T& field, U value, KXSessionData& item) {
    if (field != static_cast<T>(value)) item.setHasChanged(1);
    field = static_cast<T>(value);
}

}  // namespace

KXSessionDataRegistry* KXCredsCacheEntry::dataRegistry_ = nullptr;
dvwtrace_component_t* KXCredsCacheEntry::authnTrc_ = nullptr;

unsigned KXCredsCacheEntry::lastUserNameKey_ = 0, KXCredsCacheEntry::credsKey_ = 0,
         KXCredsCacheEntry::authTypeUsedKey_ = 0, KXCredsCacheEntry::origAuthTypeKey_ = 0,
         KXCredsCacheEntry::mpaTypeKey_ = 0, KXCredsCacheEntry::stepUpKey_ = 0,
         KXCredsCacheEntry::stepUpLevelKey_ = 0, KXCredsCacheEntry::origUrlKey_ = 0,
         KXCredsCacheEntry::reqCacheInProgressKey_ = 0, KXCredsCacheEntry::reqCacheStatusKey_ = 0,
         KXCredsCacheEntry::reqCacheRequestKey_ = 0, KXCredsCacheEntry::reqCacheBodyKey_ = 0,
         KXCredsCacheEntry::adiUrlKey_ = 0, KXCredsCacheEntry::isReprocessingKey_ = 0,
         KXCredsCacheEntry::lifetimeExtendedKey_ = 0, KXCredsCacheEntry::refreshFailoverKey_ = 0,
         KXCredsCacheEntry::reauthRequiredKey_ = 0, KXCredsCacheEntry::lastStatusKey_ = 0,
         KXCredsCacheEntry::failoverTimestampKey_ = 0, KXCredsCacheEntry::origSessionKey_Key_ = 0,
         KXCredsCacheEntry::inactivityTimeoutKey_ = 0,
         KXCredsCacheEntry::customInactivityTimeoutKey_ = 0,
         KXCredsCacheEntry::customLifetimeTimeoutKey_ = 0, KXCredsCacheEntry::sessOwnerKey_ = 0,
         KXCredsCacheEntry::sessUserUUIDKey_ = 0, KXCredsCacheEntry::lifetimeTimeoutKey_ = 0,
         KXCredsCacheEntry::concSessClassKey_ = 0, KXCredsCacheEntry::concSessInstKey_ = 0,
         KXCredsCacheEntry::sessIndexKey_ = 0, KXCredsCacheEntry::sessionFormatKey_ = 0,
         KXCredsCacheEntry::sessClassKey_ = 0, KXCredsCacheEntry::createTimeKey_ = 0,
         KXCredsCacheEntry::isInactiveKey_ = 0, KXCredsCacheEntry::lastAccessTimeKey_ = 0;

// --- class set-up --------------------------------------------------------------

void KXCredsCacheEntry::setup(unsigned long* status) {
    *status = 0;
    if (authnTrc_ == nullptr) authnTrc_ = dvwtrace_init(nsupper_svc_handle, wns_s_authn);
    DVWTRACE(authnTrc_, 6, "ENTER KXCredsCacheEntry::setup");
    if (dataRegistry_ == nullptr) {
        auto* registry = new (std::nothrow) KXSessionDataRegistry();
        if (registry == nullptr) {
            noMemory();
            *status = QNFWA0150E;
            DVWTRACE(authnTrc_, 6, "RETURN KXCredsCacheEntry::setup rc=0x%08lx", *status);
            return;
        }
        auto reg = [registry](const char* name, const char* instance) {
            return registry->registerData((std::string("com.bexolin.dv.") + name).c_str(),
                                          instance);
        };
        // The order is the stored form's order: never change it.
        lastUserNameKey_ = reg("vortane.last-user-name", kVortane);
        credsKey_ = reg("qx.credential", kQlv);
        authTypeUsedKey_ = reg("qx.auth-type", kQlv);
        origAuthTypeKey_ = reg("vortane.orig-auth-type", kVortane);
        mpaTypeKey_ = reg("vortane.mpa-type", kVortane);
        stepUpKey_ = reg("vortane.step-up", kVortane);
        stepUpLevelKey_ = reg("vortane.step-up-level", kVortane);
        origUrlKey_ = reg("vortane.orig-url", kVortane);
        reqCacheInProgressKey_ = reg("vortane.req-cache-in-progress", kVortane);
        reqCacheStatusKey_ = reg("vortane.req-cache-status", kVortane);
        reqCacheRequestKey_ = reg("vortane.req-cache-request", kVortane);
        reqCacheBodyKey_ = reg("vortane.req-cache-body", kVortane);
        adiUrlKey_ = reg("vortane.adi-url", kVortane);
        isReprocessingKey_ = reg("vortane.is-reprocessing", kVortane);
        lifetimeExtendedKey_ = reg("vortane.lifetime-extended", kVortane);
        refreshFailoverKey_ = reg("vortane.refresh-failover", kVortane);
        reauthRequiredKey_ = reg("vortane.reauth-required", kVortane);
        lastStatusKey_ = reg("vortane.last-status", kVortane);
        failoverTimestampKey_ = reg("vortane.failover-timestamp", kVortane);
        origSessionKey_Key_ = reg("vortane.orig-session-key", kVortane);
        inactivityTimeoutKey_ = reg("vortane.inactivity-timeout", kVortane);
        customInactivityTimeoutKey_ = reg("vortane.custom-inactivity-timeout", kVortane);
        customLifetimeTimeoutKey_ = reg("vortane.custom-lifetime-timeout", kVortane);
        KXCookieJar::registerQLVKeys(registry);
        sessOwnerKey_ = reg("qx.user-name", kQlv);
        sessUserUUIDKey_ = reg("qlv.user-uuid", kQlv);
        lifetimeTimeoutKey_ = reg("qx.expiry", kQlv);
        // The session client names these two.
        concSessClassKey_ = registry->registerData(DV_VURUZ_PRIMARY_LIST_CLASS, kQlv);
        concSessInstKey_ = registry->registerData(DV_VURUZ_PRIMARY_LIST_INSTANCE, kQlv);
        sessIndexKey_ = reg("qlv.session-index", kQlv);
        sessionFormatKey_ = reg("qx.version", kQlv);
        sessClassKey_ = reg("qlv.class", kQlv);
        createTimeKey_ = reg("qlv.creation-time", kQlv);
        isInactiveKey_ = reg("qx.is-inactive", kQlv);
        lastAccessTimeKey_ = reg("qx.last-access", kQlv);
        KXCacheEntry::setupData(registry);
        dataRegistry_ = registry;
    }
    DVWTRACE(authnTrc_, 6, "RETURN KXCredsCacheEntry::setup rc=0x%08lx", *status);
}

KXCredsCacheEntry* KXCredsCacheEntry::getNewEntry(unsigned long* status) {
    *status = 0;
    DVWTRACE(authnTrc_, 6, "ENTER KXCredsCacheEntry::getNewEntry");
    auto* entry = new (std::nothrow) KXCredsCacheEntry();
    if (entry == nullptr) {
        noMemory();
        *status = QNFWA0150E;
    }
    DVWTRACE(authnTrc_, 6, "RETURN KXCredsCacheEntry::getNewEntry rc=0x%08lx", *status);
    return entry;
}

KXSessionDataPriority KXCredsCacheEntry::transientPriority() {
    return kxcfg.session_replicate_transient_session_state != 0 ? 1 : kLocal;
}

KXSessionDataPriority KXCredsCacheEntry::reprocessingPriority() {
    return kxcfg.session_replicate_transient_session_state != 0 ? 3 : kLocal;
}

// --- construction and destruction -------------------------------------------------

KXCredsCacheEntry::KXCredsCacheEntry()
    : KXCacheEntry(dataRegistry_),
      lastUserNameItem_(&sessionData_, lastUserNameKey_, transientPriority(), lastUserName_, true),
      credsItem_(&sessionData_, credsKey_, 2, this),
      authTypeUsedItem_(&sessionData_, authTypeUsedKey_, 2, &authTypeUsed_),
      origAuthTypeItem_(&sessionData_, origAuthTypeKey_, 2, &origAuthType_),
      mpaTypeItem_(&sessionData_, mpaTypeKey_, 2, mpaType_),
      stepUpItem_(&sessionData_, stepUpKey_, transientPriority(), stepUp_),
      stepUpLevelItem_(&sessionData_, stepUpLevelKey_, transientPriority(), stepUpLevel_),
      origUrlItem_(&sessionData_, origUrlKey_, transientPriority(), origUrl_, true),
      reqCacheInProgressItem_(&sessionData_, reqCacheInProgressKey_, transientPriority(),
                              reqCacheInProgress_),
      reqCacheStatusItem_(&sessionData_, reqCacheStatusKey_, transientPriority(), reqCacheStatus_),
      reqCacheRequestItem_(&sessionData_, reqCacheRequestKey_, transientPriority(),
                           &reqCacheRequest_),
      reqCacheBodyItem_(&sessionData_, reqCacheBodyKey_, transientPriority(), &reqCacheBody_),
      adiUrlItem_(&sessionData_, adiUrlKey_, transientPriority(), adiUrl_, true),
      isReprocessingItem_(&sessionData_, isReprocessingKey_, reprocessingPriority(),
                          isReprocessing_),
      lifetimeExtendedItem_(&sessionData_, lifetimeExtendedKey_, 2, lifetimeExtended_),
      refreshFailoverItem_(&sessionData_, refreshFailoverKey_, 1, refreshFailover_),
      reauthRequiredItem_(&sessionData_, reauthRequiredKey_, transientPriority(), reauthRequired_),
      lastStatusItem_(&sessionData_, lastStatusKey_, transientPriority(), lastStatus_),
      failoverTimestampItem_(&sessionData_, failoverTimestampKey_, transientPriority(),
                             failoverTimestamp_),
      sessOwnerItem_(&sessionData_, sessOwnerKey_, 2, sessOwner_, true),
      sessUserUUIDItem_(&sessionData_, sessUserUUIDKey_, 2, sessUserUUID_, true),
      lifetimeTimeoutItem_(&sessionData_, lifetimeTimeoutKey_, 2, lifetimeTimeout_),
      customLifetimeTimeoutItem_(&sessionData_, customLifetimeTimeoutKey_, 2,
                                 customLifetimeTimeout_),
      inactivityTimeoutItem_(&sessionData_, inactivityTimeoutKey_, 2, inactivityTimeout_),
      customInactivityTimeoutItem_(&sessionData_, customInactivityTimeoutKey_, 2,
                                   customInactivityTimeout_),
      concSessClassItem_(&sessionData_, concSessClassKey_, 2, kOwnerItemName),
      concSessInstItem_(&sessionData_, concSessInstKey_, 2, kQlv),
      isInactiveItem_(&sessionData_, isInactiveKey_, 2, isInactive_),
      lastAccessTime_(now()),
      lastAccessTimeItem_(&sessionData_, lastAccessTimeKey_, 1, lastAccessTime_),
      sessIndexItem_(&sessionData_, sessIndexKey_, 2, sessIndex_, true),
      sessionFormatItem_(&sessionData_, sessionFormatKey_, 2),
      sessClassItem_(&sessionData_, sessClassKey_, 2, kSessionClass),
      origSessionKeyItem_(&sessionData_, origSessionKey_Key_, 1, origSessionKey_, true),
      createTime_(now()),
      createTimeItem_(&sessionData_, createTimeKey_, 1, createTime_) {
    // The owner and the concurrent-session key travel only once an owner
    // is known.
    sessOwnerItem_.setSkipSerialize(1);
    concSessClassItem_.setSkipSerialize(1);
    concSessInstItem_.setSkipSerialize(1);

    auto* info = new (std::nothrow) KXJunctionSessionInfo();
    if (info == nullptr) {
        noMemory();
    } else {
        junctionSessInfo_.set(info);
    }
    auto* jar = new (std::nothrow) KXCookieJar(&sessionData_);
    if (jar == nullptr) {
        noMemory();
    } else {
        cookieJar_.set(jar);
    }
}

KXCredsCacheEntry::~KXCredsCacheEntry() {
    DVWTRACE(authnTrc_, 9, "ENTER KXCredsCacheEntry::dtor");
    if (!authn_cache_is_remote()) auditDestruction();
    if (kxcfg.acnt_mgt_single_signoff_uri != nullptr &&
        kxcfg.acnt_mgt_single_signoff_uri[0] != nullptr)
        KxHTTPCallMgr::sendRequest(this, nullptr, call_start_sso);
    if (creds_ != 0) azn_creds_delete(&creds_);
    creds_ = 0;
    if (sslId_ != nullptr) {
        mark_ssl_entry_for_deletion(sslId_->c_str(), static_cast<int>(sslId_->size()));
        delete sslId_;
        sslId_ = nullptr;
    }
    delete origUrl_;
    origUrl_ = nullptr;
    delete reqCacheRequest_;
    reqCacheRequest_ = nullptr;
    delete reqCacheBody_;
    reqCacheBody_ = nullptr;
    delete adiUrl_;
    adiUrl_ = nullptr;
    DVWTRACE(authnTrc_, 9, "RETURN KXCredsCacheEntry::dtor");
    cookieJar_.release();
    junctionSessInfo_.release();
}

void KXCredsCacheEntry::auditDestruction() {
    DVWTRACE(authnTrc_, 9, "ENTER CredsCacheEntry::auditDestruction");
    if (authTypeUsed_ != 0 && getIsImpersonated() == 0) {
        KXAuditAuthentication event(0, nullptr, KX_AUDIT_SESSION_END);
        if (event.init(nullptr) != 0) {
            ZUTF8String_7_0_0 login;
            ZUTF8String_7_0_0 azn;
            getLoginUserName(login);
            getAznUserName(azn);
            event.setCred(creds_, nullptr, login.isEmpty() ? nullptr : login.getChars(), nullptr);
            event.setMoreAttributes(nullptr, authTypeUsed_, nullptr);
            event.setTerminateReason(static_cast<int32_t>(getDestroyReason()),
                                     getDetailedDestroyReason());
            event.commit();
        }
    }
    DVWTRACE(authnTrc_, 9, "RETURN CredsCacheEntry::auditDestruction");
}

// --- time-outs and cache questions --------------------------------------------------

long KXCredsCacheEntry::getLifetimeTimeout(bool* custom) {
    if (custom != nullptr) *custom = customLifetimeTimeout_ != 0;
    return static_cast<long>(lifetimeTimeout_);
}

int KXCredsCacheEntry::getInactivityTimeout(bool* custom) {
    if (custom != nullptr) *custom = customInactivityTimeout_ != 0;
    const long value =
        inactivityTimeout_ != 0 ? inactivityTimeout_ : kxcfg.session_inactive_timeout;
    return static_cast<int>(value);
}

void KXCredsCacheEntry::setLifetimeTimeout(long expiry, bool custom) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setLifetimeTimeout = %ld", expiry);
    if (hasCreds()) {
        if (lifetimeTimeout_ != static_cast<unsigned long>(expiry))
            lifetimeTimeoutItem_.setHasChanged(1);
        if (customLifetimeTimeout_ != (custom ? 1u : 0u))
            customLifetimeTimeoutItem_.setHasChanged(1);
    }
    lifetimeTimeout_ = static_cast<unsigned long>(expiry);
    customLifetimeTimeout_ = custom ? 1 : 0;
}

void KXCredsCacheEntry::setInactivityTimeout(int seconds, bool custom) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setInactivityTimeout = %d", seconds);
    if (hasCreds()) {
        if (inactivityTimeout_ != seconds) inactivityTimeoutItem_.setHasChanged(1);
        if (customInactivityTimeout_ != (custom ? 1u : 0u))
            customInactivityTimeoutItem_.setHasChanged(1);
    }
    inactivityTimeout_ = seconds;
    customInactivityTimeout_ = custom ? 1 : 0;
}

void KXCredsCacheEntry::setCreateTime(long createTime) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setCreateTime = %ld", createTime);
    createTime_ = static_cast<unsigned long>(createTime);
}

long KXCredsCacheEntry::getCreateTime() {
    return static_cast<long>(createTime_);
}

unsigned KXCredsCacheEntry::getIsInactive() {
    return isInactive_;
}

void KXCredsCacheEntry::setIsInactive(unsigned inactive) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setIsInactive = %u", inactive);
    setMarked(isInactive_, inactive, isInactiveItem_);
}

unsigned KXCredsCacheEntry::canReplicate() {
    const unsigned answer =
        hasCreds() ? 1u : (kxcfg.session_replicate_transient_session_state != 0);
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::canReplicate = %u", answer);
    return answer;
}

void KXCredsCacheEntry::setUserAttribute(const ZUTF8String_7_0_0& name,
                                         const ZUTF8String_7_0_0& value, bool applyNow) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setUserAttribute %s", name.getChars());
    userAttributes_[std::string(name.view())] = std::string(value.view());
    if (applyNow && hasCreds()) {
        set_own_cred_attribute(creds_, name.getChars(), value.getChars());
        credsItem_.setHasChanged(1);
    }
}

bool KXCredsCacheEntry::credAttribute(const char* name, std::string* out, bool logMissing) {
    if (!hasCreds()) return false;
    azn_string_t value = nullptr;
    const azn_status_t rc = azn_creds_get_attr_value_string(creds_, 0, name, &value);
    if (rc != 0 || value == nullptr) {
        if (logMissing) {
            const std::string call = std::string("azn_creds_get_attr_value_string(") + name + ")";
            aznFailed(call.c_str(), rc);
        }
        if (value != nullptr) azn_release_string(&value);
        return false;
    }
    out->assign(value);
    azn_release_string(&value);
    return true;
}

void KXCredsCacheEntry::getSessOwner(ZUTF8String_7_0_0* out) {
    if (sessOwner_.isEmpty() && hasCreds()) {
        std::string name;
        if (credAttribute(azn_cred_principal_name, &name, true)) {
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            sessOwner_ = name.c_str();
        }
    }
    sessOwnerItem_.setHasChanged(1);
    concSessClassItem_.setHasChanged(1);
    concSessInstItem_.setHasChanged(1);
    const unsigned skip = sessOwner_.isEmpty() ? 1 : 0;
    sessOwnerItem_.setSkipSerialize(skip);
    concSessClassItem_.setSkipSerialize(skip);
    concSessInstItem_.setSkipSerialize(skip);
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getSessOwner = %s", sessOwner_.getChars());
    if (out != nullptr) *out = sessOwner_;
}

void KXCredsCacheEntry::setSessOwner(const char* owner) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setSessOwner = %s", owner != nullptr ? owner : "");
    sessOwner_ = owner;
}

int KXCredsCacheEntry::getMaxSessionPolicy() {
    if (!hasCreds()) return 0;
    const int known = maxSessionPolicy_.load(std::memory_order_relaxed);
    if (known != kPolicyNotRead) return known;
    // Read from the credential once; two first readers store the same answer.
    int policy = 0;
    std::string value;
    if (kxcfg.session_enforce_max_sessions_policy != 0 && credAttribute(kMaxSessionsAttr, &value, true)) {
        DVWTRACE(authnTrc_, 9, "max-concurrent-web-sessions policy from cred = %s", value.c_str());
        if (value == azn_policy_unset || value == azn_policy_unlimited || value == "0") {
            policy = 0;
        } else if (value == azn_policy_displace) {
            policy = -1;
        } else {
            char* end = nullptr;
            errno = 0;
            const long number = std::strtol(value.c_str(), &end, 10);
            if (!value.empty() && end != nullptr && *end == '\0' && errno == 0 && number >= 1 &&
                number <= 0x7fffffff) {
                policy = static_cast<int>(number);
            } else {
                KV_SVC_MSG(nsupper_svc_handle, wns_s_session, svc_c_sev_error, QNFNS1071E,
                           static_cast<int>(std::atoi(value.c_str())));
            }
        }
    }
    maxSessionPolicy_.store(policy, std::memory_order_relaxed);
    return policy;
}

void KXCredsCacheEntry::setMaxSessionPolicy(int policy) {
    DVWTRACE(authnTrc_, 9, "Setting max-concurrent-web-sessions policy to %d\n", policy);
    maxSessionPolicy_.store(policy, std::memory_order_relaxed);
}

unsigned KXCredsCacheEntry::getAutoDisplaceSessions() {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getAutoDisplaceSessions = %u",
             autoDisplaceSessions_);
    return autoDisplaceSessions_;
}

void KXCredsCacheEntry::setAutoDisplaceSessions(unsigned autoDisplace) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setAutoDisplaceSessions = %u", autoDisplace);
    autoDisplaceSessions_ = autoDisplace;
}

// --- plain values ----------------------------------------------------------------

// Reads are not traced: a request reads a dozen of them, and each trace
// check costs more than the read. A value is traced where it is set.
#define KX_ENTRY_VALUE(Type, Name, field, fmt) \
    Type KXCredsCacheEntry::get##Name() { return field; }

#define KX_ENTRY_MARKED(Type, Name, field, item, fmt)                            \
    KX_ENTRY_VALUE(Type, Name, field, fmt)                                       \
    void KXCredsCacheEntry::set##Name(Type value) {                              \
        DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::set" #Name " = " fmt, value); \
        setMarked(field, value, item);                                           \
    }

#define KX_ENTRY_LOCAL(Type, Name, field, fmt)                                   \
    KX_ENTRY_VALUE(Type, Name, field, fmt)                                       \
    void KXCredsCacheEntry::set##Name(Type value) {                              \
        DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::set" #Name " = " fmt, value); \
        field = value;                                                           \
    }

KX_ENTRY_MARKED(unsigned, AuthTypeUsed, authTypeUsed_, authTypeUsedItem_, "0x%x")
KX_ENTRY_MARKED(unsigned, OrigAuthType, origAuthType_, origAuthTypeItem_, "0x%x")
KX_ENTRY_MARKED(long, MpaType, mpaType_, mpaTypeItem_, "%ld")
KX_ENTRY_MARKED(unsigned, StepUp, stepUp_, stepUpItem_, "%u")
KX_ENTRY_MARKED(long, StepUpLevel, stepUpLevel_, stepUpLevelItem_, "%ld")
KX_ENTRY_MARKED(unsigned, ReqCacheInProgress, reqCacheInProgress_, reqCacheInProgressItem_, "%u")
KX_ENTRY_MARKED(unsigned long, ReqCacheStatus, reqCacheStatus_, reqCacheStatusItem_, "0x%08lx")
KX_ENTRY_MARKED(unsigned, RefreshFailover, refreshFailover_, refreshFailoverItem_, "%u")
KX_ENTRY_MARKED(unsigned, ReauthRequired, reauthRequired_, reauthRequiredItem_, "%u")
KX_ENTRY_MARKED(unsigned long, LastStatus, lastStatus_, lastStatusItem_, "0x%08lx")
KX_ENTRY_LOCAL(int, CertStatus, certStatus_, "%d")
KX_ENTRY_LOCAL(int, CertPromptNumTries, certPromptNumTries_, "%d")
KX_ENTRY_LOCAL(unsigned, TooManySessions, tooManySessions_, "%u")
KX_ENTRY_LOCAL(unsigned, PromptedToDisplace, promptedToDisplace_, "%u")
KX_ENTRY_VALUE(unsigned, IsReprocessing, isReprocessing_, "%u")
KX_ENTRY_VALUE(unsigned, LifetimeExtended, lifetimeExtended_, "%u")
KX_ENTRY_VALUE(unsigned long, FailoverTimestamp, failoverTimestamp_, "%lu")
KX_ENTRY_VALUE(unsigned long, LastAccessTime, lastAccessTime_, "%lu")

void KXCredsCacheEntry::setIsReprocessing(unsigned reprocessing) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setIsReprocessing = %u", reprocessing);
    isReprocessingItem_.setHasChanged(1);
    isReprocessing_ = reprocessing;
}

void KXCredsCacheEntry::setLifetimeExtended(unsigned extended) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setLifetimeExtended = %u", extended);
    if (hasCreds() && lifetimeExtended_ != extended) lifetimeExtendedItem_.setHasChanged(1);
    lifetimeExtended_ = extended;
}

void KXCredsCacheEntry::setFailoverTimestamp(long stamp) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setFailoverTimestamp = %ld", stamp);
    setMarked(failoverTimestamp_, stamp, failoverTimestampItem_);
}

long KXCredsCacheEntry::getRuvoTimestamp() {
    const long stamp = ruvoTimestamp_.load(std::memory_order_relaxed);
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getRuvoTimestamp = %ld", stamp);
    return stamp;
}

void KXCredsCacheEntry::setRuvoTimestamp(long stamp) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setRuvoTimestamp = %ld", stamp);
    ruvoTimestamp_.store(stamp, std::memory_order_relaxed);
}

void KXCredsCacheEntry::setLastAccessTime(long when) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setLastAccessTime = %ld", when);
    setMarked(lastAccessTime_, when, lastAccessTimeItem_);
}

// --- texts -----------------------------------------------------------------------
// Keys, indexes and cookie ids are secrets of the session: their traces
// name the operation only.

const char* KXCredsCacheEntry::getOrigSessionKey() {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getOrigSessionKey");
    return origSessionKey_.getChars();
}

void KXCredsCacheEntry::setOrigSessionKey(const char* key) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setOrigSessionKey");
    origSessionKey_ = key;
    origSessionKeyItem_.setHasChanged(1);
}

void KXCredsCacheEntry::getSessIndex(ZUTF8String_7_0_0& out) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getSessIndex");
    out = sessIndex_;
}

void KXCredsCacheEntry::setSessIndex(const char* index) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setSessIndex");
    sessIndex_ = index;
}

void KXCredsCacheEntry::getCachedFailoverCookieId(ZUTF8String_7_0_0& out) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getCachedFailoverCookieId");
    out = cachedFailoverCookieId_;
}

void KXCredsCacheEntry::setCachedFailoverCookieId(const char* id) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setCachedFailoverCookieId");
    cachedFailoverCookieId_ = id;
}

std::shared_ptr<const std::string> KXCredsCacheEntry::getCachedRuvoCookieId() const {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getCachedRuvoCookieId");
    return cachedRuvoCookieId_.load(std::memory_order_acquire);
}

void KXCredsCacheEntry::setCachedRuvoCookieId(const char* id) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setCachedRuvoCookieId");
    std::shared_ptr<const std::string> text;
    if (id != nullptr && *id != '\0') text = std::make_shared<const std::string>(id);
    cachedRuvoCookieId_.store(std::move(text), std::memory_order_release);
}

namespace {

void getOptional(const ZUTF8String_7_0_0* held, ZUTF8String_7_0_0& out) {
    out = held != nullptr ? held->getChars() : "";
}

// Marks unless the same text is held; null deletes the text held.
void setOptional(ZUTF8String_7_0_0*& held, const char* text, KXSessionData& item) {
    if (held != nullptr && text != nullptr && held->view() == text) return;
    item.setHasChanged(1);
    if (text == nullptr) {
        delete held;
        held = nullptr;
    } else if (held == nullptr) {
        held = new ZUTF8String_7_0_0(text);
    } else {
        *held = text;
    }
}

}  // namespace

void KXCredsCacheEntry::getOrigUrl(ZUTF8String_7_0_0& out) {
    getOptional(origUrl_, out);
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getOrigUrl = %s", out.getChars());
}

bool KXCredsCacheEntry::hasOrigUrl() {
    return origUrl_ != nullptr;
}

void KXCredsCacheEntry::setOrigUrl(const char* url) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setOrigUrl = %s", url != nullptr ? url : "(null)");
    setOptional(origUrl_, url, origUrlItem_);
}

void KXCredsCacheEntry::getAdiUrl(ZUTF8String_7_0_0& out) {
    getOptional(adiUrl_, out);
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getAdiUrl = %s", out.getChars());
}

bool KXCredsCacheEntry::hasAdiUrl() {
    return adiUrl_ != nullptr;
}

void KXCredsCacheEntry::setAdiUrl(const char* url) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setAdiUrl = %s", url != nullptr ? url : "(null)");
    setOptional(adiUrl_, url, adiUrlItem_);
}

void KXCredsCacheEntry::initAznUserName() {
    if (!aznUserName_.isEmpty() || !hasCreds()) return;
    std::string name;
    if (credAttribute(azn_cred_principal_name, &name, true)) aznUserName_ = name.c_str();
}

void KXCredsCacheEntry::getAznUserName(ZUTF8String_7_0_0& out) {
    out = aznUserName_;
}

void KXCredsCacheEntry::getAznUserName(std::string_view& out) {
    out = aznUserName_.view();
}

bool KXCredsCacheEntry::hasAznUserName() {
    return !aznUserName_.isEmpty();
}

void KXCredsCacheEntry::initLoginUserName() {
    if (!loginUserName_.isEmpty() || !hasCreds()) return;
    std::string name;
    if (credAttribute(kLoginUserNameAttr, &name, false)) {
        loginUserName_ = name.c_str();
        return;
    }
    initAznUserName();
    loginUserName_ = aznUserName_;
}

void KXCredsCacheEntry::getLoginUserName(ZUTF8String_7_0_0& out) {
    out = loginUserName_;
}

bool KXCredsCacheEntry::hasLoginUserName() {
    return !loginUserName_.isEmpty();
}

// Read, never filled in: the requests that share the session read it side
// by side, and a name set later wins.
const ZUTF8String_7_0_0& KXCredsCacheEntry::lastUserNameShown() const {
    return lastUserName_.isEmpty() ? loginUserName_ : lastUserName_;
}

void KXCredsCacheEntry::getLastUserName(ZUTF8String_7_0_0& out) {
    const ZUTF8String_7_0_0& shown = lastUserNameShown();
    out = shown;
}

bool KXCredsCacheEntry::hasLastUserName() {
    return !lastUserNameShown().isEmpty();
}

void KXCredsCacheEntry::setLastUserName(const char* name) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setLastUserName = %s", name != nullptr ? name : "");
    const std::string_view text = name != nullptr ? name : "";
    if (lastUserName_.view() == text) return;
    lastUserNameItem_.setHasChanged(1);
    lastUserName_ = name;
}

void KXCredsCacheEntry::getSessUserUUID(ZUTF8String_7_0_0& out) {
    out = sessUserUUID_;
}

// --- credential ------------------------------------------------------------------

azn_creds_h_t KXCredsCacheEntry::getCreds() {
    if (creds_ == 0) return 0;
    azn_creds_h_t copy = 0;
    if (azn_creds_copy(creds_, &copy) != 0) return 0;
    return copy;
}

void KXCredsCacheEntry::setCreds(azn_creds_h_t creds) {
    azn_creds_h_t copy = 0;
    if (creds != 0 && azn_creds_copy(creds, &copy) != 0) copy = 0;
    setCredsNoCopy(copy);
}

void KXCredsCacheEntry::setCredAttribute(const char* name, const char* value) {
    if (!hasCreds() || name == nullptr || value == nullptr) return;
    if (set_own_cred_attribute(creds_, name, value)) credsItem_.setHasChanged(1);
}

void KXCredsCacheEntry::setCredsNoCopy(azn_creds_h_t creds) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setCredsNoCopy");
    credsItem_.setHasChanged(1);
    bool reauthenticated = false;
    if (creds_ != 0) {
        azn_creds_delete(&creds_);
        creds_ = 0;
        reauthenticated = true;
    }
    creds_ = creds;
    if (creds_ != 0) {
        lifetimeTimeoutItem_.setHasChanged(1);
        inactivityTimeoutItem_.setHasChanged(1);
        checkSessionIndex();
    }
    isSuAdmin_.store(0, std::memory_order_relaxed);
    canDelegate_.store(0, std::memory_order_relaxed);
    // Derived here, under the exclusive hold, and only read from then on:
    // the requests that share the session read them side by side.
    aznUserName_ = "";
    loginUserName_ = "";
    initAznUserName();
    initLoginUserName();
    initSessUserUUID();

    if (reauthenticated) {
        // Requests still holding the old objects keep them until they end.
        if (kxcfg.server_clear_cached_sso_tokens_on_reauth != 0) {
            auto* info = new (std::nothrow) KXJunctionSessionInfo();
            if (info == nullptr) {
                noMemory();
                return;
            }
            junctionSessInfo_.set(info);
        }
        if (kxcfg.server_clear_cookie_jar_on_reauth != 0) {
            auto* jar = new (std::nothrow) KXCookieJar(&sessionData_);
            if (jar == nullptr) {
                noMemory();
                return;
            }
            cookieJar_.set(jar);
        }
    }
    if (creds_ != 0) {
        for (const auto& [name, value] : userAttributes_)
            set_own_cred_attribute(creds_, name.c_str(), value.c_str());
    }
}

void KXCredsCacheEntry::checkSessionIndex() {
    if (!hasCreds()) return;
    std::string index;
    if (credAttribute(kSessionIndexAttr, &index, false)) {
        if (sessIndex_.view() != index) {
            sessIndex_ = index.c_str();
            sessIndexItem_.setHasChanged(1);
        }
        return;
    }
    if (!sessIndex_.isEmpty()) {
        set_own_cred_attribute(creds_, kSessionIndexAttr, sessIndex_.getChars());
        return;
    }
    kv_uuid_t uuid{};
    unsigned long st = 0;
    if (kxcfg.acnt_mgt_enable_secret_token_validation != 0) {
        // The index is then the session's secret token: random, not from
        // the clock.
        unsigned char bytes[16];
        st = dvw_get_random_bytes(bytes, sizeof bytes);
        bytes[8] = 0x80;
        std::memcpy(&uuid, bytes, sizeof bytes);
    } else {
        kv_uuid_create(&uuid, &st);
    }
    char* text = nullptr;
    if (st == 0) kv_uuid_to_string(&uuid, &text, &st);
    if (st != 0 || text == nullptr) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0200E);
        return;
    }
    sessIndex_ = text;
    sessIndexItem_.setHasChanged(1);
    set_own_cred_attribute(creds_, kSessionIndexAttr, text);
    kv_uuid_string_free(&text, &st);
}

void KXCredsCacheEntry::initSessUserUUID() {
    std::string uuid;
    if (!credAttribute(azn_cred_principal_uuid, &uuid, false)) return;
    if (sessUserUUID_.view() == uuid) return;
    sessUserUUID_ = uuid.c_str();
    sessUserUUIDItem_.setHasChanged(1);
}

bool KXCredsCacheEntry::canUseCred() {
    if (getLastStatus() == kPasswordExpired) return false;
    if (getTooManySessions() != 0) return false;
    return true;
}

namespace {

// A membership once found stays true for the credential; a reader may find
// it beside another reader, both store the same answer.
unsigned rememberedMembership(std::atomic<unsigned>& remembered, const char* group, azn_creds_h_t creds) {
    unsigned answer = remembered.load(std::memory_order_relaxed);
    if (answer == 0 && is_group_member(group, creds) != 0) {
        answer = 1;
        remembered.store(1, std::memory_order_relaxed);
    }
    return answer;
}

}  // namespace

unsigned KXCredsCacheEntry::getIsSuAdmin() {
    const unsigned answer = rememberedMembership(isSuAdmin_, "su-admins", creds_);
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getIsSuAdmin = %u", answer);
    return answer;
}

unsigned KXCredsCacheEntry::getCanDelegate() {
    const unsigned answer = rememberedMembership(canDelegate_, "torvaxd-servers", creds_);
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getCanDelegate = %u", answer);
    return answer;
}

// --- request cached across a login ------------------------------------------------------

void KXCredsCacheEntry::setReqCacheRequestNoCopy(HTTPRequest* request) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setReqCacheRequestNoCopy");
    reqCacheRequestItem_.setHasChanged(1);
    if (reqCacheRequest_ != request) delete reqCacheRequest_;
    reqCacheRequest_ = request;
}

HTTPRequest* KXCredsCacheEntry::takeReqCacheRequest() {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::takeReqCacheRequest");
    HTTPRequest* taken = reqCacheRequest_;
    reqCacheRequest_ = nullptr;
    return taken;
}

void KXCredsCacheEntry::setReqCacheBodyNoCopy(BufferInStream* body) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setReqCacheBodyNoCopy");
    reqCacheBodyItem_.setHasChanged(1);
    if (reqCacheBody_ != body) delete reqCacheBody_;
    reqCacheBody_ = body;
}

BufferInStream* KXCredsCacheEntry::takeReqCacheBody() {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::takeReqCacheBody");
    reqCacheBodyItem_.setHasChanged(1);
    BufferInStream* taken = reqCacheBody_;
    reqCacheBody_ = nullptr;
    return taken;
}

unsigned long KXCredsCacheEntry::getReqCacheBodyLen() {
    const unsigned long length = reqCacheBody_ != nullptr ? reqCacheBody_->bufferLength() : 0;
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getReqCacheBodyLen = %lu", length);
    return length;
}

// --- TLS session id ------------------------------------------------------------------

void KXCredsCacheEntry::setSslId(const char* data, unsigned length) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setSslId");
    if (sslId_ == nullptr) sslId_ = new std::string();
    sslId_->assign(data != nullptr ? data : "", data != nullptr ? length : 0);
}

void KXCredsCacheEntry::setSslId(const std::string* id) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::setSslId");
    if (id == nullptr) {
        delete sslId_;
        sslId_ = nullptr;
        return;
    }
    setSslId(id->data(), static_cast<unsigned>(id->size()));
}

void KXCredsCacheEntry::getSslId(std::string& out) {
    DVWTRACE(authnTrc_, 9, "KXCredsCacheEntry::getSslId");
    out = sslId_ != nullptr ? *sslId_ : std::string();
}

// --- shared per-session objects ---------------------------------------------------

unsigned long KXCredsCacheEntry::getJunctionSessInfo(KXJunctionSessionInfo::Reference& out) {
    return out.set(junctionSessInfo_.get());
}

unsigned long KXCredsCacheEntry::getCookieJar(KXCookieJar::Reference& out) {
    return out.set(cookieJar_.get());
}
