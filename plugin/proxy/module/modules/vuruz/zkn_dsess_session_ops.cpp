// The distributed-session module's per-request work: finding the session of
// a request (local cache, else the session management server), storing a
// session (created on, or pushed onto, the server; cached under its internal
// identifier; the cookie "1_<external id>"), ending it, and moving session
// data between the server's data lists and the daemon's sessions.
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "azn.h"
#include "dvvuruz/dvqlv_status.h"
#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_managed_cookie.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_data_mgr.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn_dsess_cookie_value.h"
#include "zkn_dsess_module.h"
#include "zkn_dsess_trace.h"
#include "zkn_qlv_session_data.h"

namespace {

const char kCookiePrefix[] = "1_";
// The web-server type that loses a cookie set on a sub-request's response
// unless it is sent again.
const char kResendServer[] = "iis";

// A reference's text as a terminated copy in a fixed buffer; false when it
// does not fit.
template <size_t N>
bool copyText(const ZKNStringRef& text, char (&out)[N]) {
    if (text.getLen() < 0 || static_cast<size_t>(text.getLen()) >= N) return false;
    memcpy(out, text.getData(), static_cast<size_t>(text.getLen()));
    out[text.getLen()] = '\0';
    return true;
}

// The cookie's value "1_<external id>", in the transaction's memory: the
// cookie refers to it until the answer is written.
bool setPrefixedValue(ZKNProxyTransaction* transaction, ZKNManagedCookie* cookie, const char* externalId) {
    const size_t length = strlen(externalId) + 2;
    auto* value = static_cast<char*>(ZKNAllocator::allocate(transaction->cachingAllocator(), length + 1));
    if (value == nullptr) return false;
    memcpy(value, kCookiePrefix, 2);
    memcpy(value + 2, externalId, length - 1);
    cookie->setValue(ZKNStringRef(value, static_cast<int>(length)), false);
    return true;
}

}  // namespace

bool ZKNDSessSessionModule::addCookiePrefix(const char* externalId, ZKNString* out) {
    return zkn_dsess_add_cookie_prefix(externalId, out);
}

bool ZKNDSessSessionModule::removeCookiePrefix(const ZKNStringRef& value, ZKNStringRef* externalId) {
    return zkn_dsess_remove_cookie_prefix(value, externalId);
}

void ZKNDSessSessionModule::answerUnavailable(ZKNProxyTransaction* transaction) {
    ZKNProxyResponse* response = transaction->response();
    response->reset();
    response->setCode(503);
    transaction->setAnswerCode(zkn_send_default_rsp_to_client);
}

void ZKNDSessSessionModule::clearCookie(ZKNManagedCookie* cookie) {
    cookie->setValue(ZKNStringRef("", 0), false);
    cookie->send(true, true);
}

ZKNDistributedSessionData* ZKNDSessSessionModule::distributedItem(ZKNSession* session) const {
    return session != nullptr ? static_cast<ZKNDistributedSessionData*>(session->getSessionData(m_distributedKey))
                              : nullptr;
}

uint32_t ZKNDSessSessionModule::ensureDistributedItem(ZKNSession* session, ZKNDistributedSessionData** out) {
    ZKNDistributedSessionData* item = distributedItem(session);
    if (item == nullptr) {
        item = ZKNDistributedSessionData::make(ZKNStringRef(m_instanceName));
        if (item == nullptr) return DVZIC0012E;
        const uint32_t status = session->setSessionData(m_distributedKey, item, true);
        if (status != 0) {
            item->deleteMe();
            return status;
        }
    }
    *out = item;
    return 0;
}

uint32_t ZKNDSessSessionModule::getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (m_replicaSet == nullptr) return DVZIC0002E;
    if (dv_vuruz_qlv_status(m_replicaSet) != 0) {
        answerUnavailable(transaction);
        return DVZIC0002E;
    }
    ZKNManagedCookie cookie;
    uint32_t status = cookie.initialize(transaction, &m_cookies, true);
    if (status != 0) return status;
    ZKNStringRef external;
    if (!removeCookiePrefix(cookie.value(), &external)) {
        DSESS_TRACE(5, "Found Corrupt session cookie(%s)\n", kDSessHidden);
        return DVZIC0002E;
    }
    DSESS_TRACE(5, "found an applicable session cookie(%s)\n", kDSessHidden);
    ZKNProxyRequest* request = transaction->request();
    const bool subRequest = request->isSubRequest();
    bool setCookie = m_cookies.resend() || (subRequest && m_cookies.webServer().equals(kResendServer));

    char presented[kMaxCookieValue];
    char internalId[DV_VURUZ_INTERNAL_ID_SIZE] = "";
    unsigned int version = 0;
    int oldKey = 0;
    if (!copyText(external, presented)) return DVZIC0002E;
    status = static_cast<uint32_t>(
        dv_vuruz_validate_session_id(m_replicaSet, presented, 0, internalId, &version, &oldKey));
    if (status != 0) {
        DSESS_TRACE(2, "The specified session ID was not validated (%s)\n", kDSessHidden);
        if (status == dvqlv::kUnreachable)
            answerUnavailable(transaction);
        else
            clearCookie(&cookie);
        return DVZIC0002E;
    }

    char newExternal[DV_VURUZ_EXTERNAL_ID_SIZE] = "";
    bool reissue = oldKey != 0;
    unsigned int reissueVersion = version;
    ZKNStringSessionKey key;
    key.set(ZKNStringRef(internalId), false);
    if (cache()->get(&key, sessionRef) != 0) {
        DSESS_TRACE(5, "Could not find the specified session in our local cache(%s)\n",
                    dsessTraced(internalId).c_str());
        status = retrieveSessionFromQLV(transaction, sessionRef, &cookie, presented, internalId, newExternal);
        if (status == dvqlv::kUnreachable) {
            answerUnavailable(transaction);
            return DVZIC0002E;
        }
        if (status != 0) {
            sessionRef->setSessionNotFound(true);
            return status;
        }
        ZKNDistributedSessionData* fetched = distributedItem(sessionRef->getSession());
        if (fetched != nullptr && fetched->version() > reissueVersion) reissueVersion = fetched->version();
    } else {
        ZKNSession* session = sessionRef->getSession();
        ZKNDistributedSessionData* item = distributedItem(session);
        if (session == nullptr || item == nullptr) {
            sessionRef->releaseSession();
            return DVZIC0002E;
        }
        DSESS_TRACE(5, "Comparing session version numbers(local:%d == cookie:%d, force retrieval == %d)\n",
                    static_cast<int>(item->version()), static_cast<int>(version), item->forceRetrieval() ? 1 : 0);
        if (item->version() < version || item->forceRetrieval()) {
            // The copy is replaced only once the server has answered (in
            // retrieveSessionFromQLV): a server out of reach leaves it, and
            // the next request fetches it again.
            status = retrieveSessionFromQLV(transaction, sessionRef, &cookie, presented, internalId, newExternal);
            if (status == dvqlv::kUnreachable) {
                sessionRef->releaseSession();
                answerUnavailable(transaction);
                return DVZIC0002E;
            }
            if (status != 0) {
                sessionRef->releaseSession();
                return status;
            }
            if (!setPrefixedValue(transaction, &cookie, newExternal)) return DVZIC0012E;
            setCookie = true;
            reissue = false;
        } else if (!subRequest) {
            if (dv_vuruz_validate_session_id_by_compare(m_replicaSet, presented, item->externalId().getData()) != 0) {
                // Not the identifier this session was given: a forged or
                // foreign cookie finds nothing.
                sessionRef->releaseSession();
                clearCookie(&cookie);
                return DVZIC0002E;
            }
            if (item->version() > version) {
                reissue = true;
                reissueVersion = item->version();
            }
        }
    }

    if (reissue && !subRequest) {
        status = static_cast<uint32_t>(
            dv_vuruz_generate_session_id(m_replicaSet, internalId, reissueVersion, newExternal));
        if (status == dvqlv::kUnreachable) {
            sessionRef->releaseSession();
            answerUnavailable(transaction);
            return DVZIC0002E;
        }
        if (status != 0) {
            sessionRef->releaseSession();
            return status;
        }
        ZKNDistributedSessionData* item = distributedItem(sessionRef->getSession());
        if (item == nullptr || !item->setExternalId(newExternal) || !item->setInternalId(internalId)) {
            KV_SVC_MSG(kv_zkn_svc_handle, kDSessSvc, svc_c_sev_error, DVZIC0012E);
            sessionRef->releaseSession();
            return DVZIC0012E;
        }
        if (!setPrefixedValue(transaction, &cookie, newExternal)) return DVZIC0012E;
        setCookie = true;
    }
    if (setCookie) {
        DSESS_TRACE(6, "Setting the cookie: %s = %s\n", cookie.name().getData(), kDSessHidden);
        status = cookie.send(false, true);
        if (status != 0) return status;
    }
    if (displacementOn()) return processSessionDisplacementConfirmation(transaction, sessionRef);
    return 0;
}

uint32_t ZKNDSessSessionModule::retrieveSessionFromQLV(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                       ZKNManagedCookie* cookie, const char* presented,
                                                       const char* internalId, char* newExternal) {
    // A copy this server holds is dropped once the server has answered,
    // whatever it answered, and kept while it cannot be reached.
    ZKNSession* const localCopy = sessionRef->getSession();
    const auto dropLocalCopy = [localCopy] {
        if (localCopy != nullptr) localCopy->clearSessionData();
    };
    if (presented != nullptr) {
        const unsigned long valid = dv_vuruz_validate_session_id(m_replicaSet, presented, 1, nullptr, nullptr, nullptr);
        if (valid == dvqlv::kUnreachable) return static_cast<uint32_t>(valid);
        if (valid != 0) {
            dropLocalCopy();
            clearCookie(cookie);
            return DVZIC0002E;
        }
    }
    dv_vuruz_data_t list{0, nullptr};
    unsigned int version = 0;
    int depth = 0;
    const unsigned long found = dv_vuruz_get_session(m_replicaSet, internalId, DV_VURUZ_RETRIEVE_LOCAL_SESSION,
                                                     nullptr, &list, &version, &depth);
    const bool ssoMapped = found == dvqlv::kSsoMapping;
    if (found == dvqlv::kSessionMissing) {
        DSESS_TRACE(5, "Didnt find a matching session in QLV: %s\n",
                    dsessTraced(internalId).c_str());
        dropLocalCopy();
        return DVZIC0384E;
    }
    if (found != 0 && !ssoMapped) {
        DSESS_TRACE(5, "Error finding a matching session in QLV: %s (%x)\n",
                    dsessTraced(internalId).c_str(), static_cast<unsigned>(found));
        if (found == dvqlv::kUnreachable) return static_cast<uint32_t>(found);
        dropLocalCopy();
        return DVZIC0002E;
    }
    DSESS_TRACE(5, "Found a matching session in QLV: %s\n", dsessTraced(internalId).c_str());
    dropLocalCopy();
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) {
        session = createSession();
        if (session == nullptr) {
            dv_vuruz_free_session(&list);
            return DVZIC0012E;
        }
        session->lock(true);
        sessionRef->setSession(session);
        session->setShouldBeStored(true);
    }
    uint32_t status = addSessionData(&list, transaction != nullptr ? transaction->cachingAllocator() : nullptr,
                                     session);
    dv_vuruz_free_session(&list);
    if (status != 0) return status;
    // What came from the server is not a change to send back to it.
    session->dataMgr()->commitChange();

    if (!ssoMapped) {
        status = static_cast<uint32_t>(dv_vuruz_generate_session_id(m_replicaSet, internalId, version, newExternal));
        if (status != 0) return status;
        DSESS_TRACE(4, "Generated the new session ID for %s (%s)\n",
                    dsessTraced(internalId).c_str(), kDSessHidden);
        return updateSessionData(session, &version, internalId, newExternal, depth, nullptr);
    }
    status = updateSessionData(session, &version, internalId, presented, depth, nullptr);
    int limit = 0;
    if (status == 0) status = getConcurrentSessionPolicy(session, &limit);
    if (status != 0) return status;
    char internal[DV_VURUZ_INTERNAL_ID_SIZE];
    snprintf(internal, sizeof internal, "%s", internalId);
    status = sendSessionToQLV(transaction, session, false, limit, internal, newExternal, &version);
    return status == DVZIC0002E ? 0 : status;
}

uint32_t ZKNDSessSessionModule::addSessionData(const dv_vuruz_data_t* list, ZKNAllocator* allocator,
                                               ZKNSession* session) {
    ZKNSessionDataStrings table(allocator);
    for (int i = 0; i < list->count; ++i) {
        const dv_vuruz_data_item_t& item = list->items[i];
        const char* className = item.class_name != nullptr ? item.class_name : "";
        const char* instance = item.instance_name != nullptr ? item.instance_name : "";
        const int length = item.value == nullptr ? 0
                           : item.value_length < 0 ? static_cast<int>(strlen(item.value))
                                                   : item.value_length;
        DSESS_TRACE(7, "Found the session data: %s(%s) = %s\n", className, instance, kDSessHidden);
        const ZKNStringRef prefix(instance);
        const uint32_t status =
            table.addString(ZKNStringRef(className), ZKNStringRef(item.value != nullptr ? item.value : "", length),
                            &prefix, ZKNSessionData::kNotReplicated);
        if (status != 0) {
            DSESS_TRACE(5, "Adding %s:%s=%s to dataStrings failed: %#x\n", className, instance, kDSessHidden,
                        status);
            return status;
        }
    }
    uint32_t status = session->dataMgr()->unmarshal(&table);
    if (status != 0) {
        DSESS_TRACE(5, "Unmarshalling session data failed: %#x\n", status);
        return status;
    }
    session->requeryAuthnLevel(false);
    session->setSessionID(nullptr);
    return 0;
}

uint32_t ZKNDSessSessionModule::updateSessionData(ZKNSession* session, const unsigned int* version,
                                                  const char* internalId, const char* externalId, int depth,
                                                  const int* dataPresent) {
    ZKNDistributedSessionData* item = nullptr;
    const uint32_t status = ensureDistributedItem(session, &item);
    if (status != 0) return status;
    if (version != nullptr) item->setVersion(*version);
    if (externalId != nullptr && !item->setExternalId(externalId)) return DVZIC0012E;
    if (internalId != nullptr && !item->setInternalId(internalId)) return DVZIC0012E;
    if (dataPresent != nullptr) item->setForceRetrieval(*dataPresent == 1);
    item->setStackDepth(depth);
    return 0;
}

uint32_t ZKNDSessSessionModule::sendSessionToQLV(ZKNProxyTransaction* transaction, ZKNSession* session, bool push,
                                                 int limit, char* internalId, char* externalId,
                                                 unsigned int* version) {
    if (session->getSessionData(m_qlvKey) == nullptr) {
        auto* item = new (static_cast<ZKNAllocator*>(nullptr)) ZKNQLVSessionData(nullptr);
        if (item == nullptr) return DVZIC0012E;
        const uint32_t stored = session->setSessionData(m_qlvKey, item, true);
        if (stored != 0) {
            item->deleteMe();
            return stored;
        }
    }
    ZKNSessionDataStrings table(transaction != nullptr ? transaction->cachingAllocator() : nullptr);
    uint32_t status = session->dataMgr()->marshal(&table, version == nullptr || push);
    if (status != 0) return status;
    if (table.getCount() == 0) return DVZIC0002E;

    // The list refers to terminated copies of the table's names.
    std::vector<std::string> texts;
    std::vector<dv_vuruz_data_item_t> items;
    texts.reserve(static_cast<size_t>(table.getCount()) * 2);
    table.forEach([&](const ZKNSessionDataStrings::Key& key, const ZKNSessionDataStrings::Data& data) {
        if (data.priority() == ZKNSessionData::kNotReplicated) return;
        texts.emplace_back(key.name().getData(), static_cast<size_t>(key.name().getLen()));
        texts.emplace_back(key.prefix().getData(), static_cast<size_t>(key.prefix().getLen()));
        dv_vuruz_data_item_t item{};
        item.change_policy = data.priority() == ZKNSessionData::kReplicatedSession          ? 1
                             : data.priority() == ZKNSessionData::kReplicatedJustAuthenticated ? 2
                                                                                               : 0;
        item.value_length = -1;
        item.value = const_cast<char*>(data.value().getNullTermData());
        items.push_back(item);
    });
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].class_name = texts[2 * i].data();
        items[i].instance_name = texts[2 * i + 1].data();
    }
    dv_vuruz_data_t list{static_cast<int32_t>(items.size()), items.data()};

    unsigned int newVersion = 0;
    int depth = 1;
    int dataPresent = 0;
    unsigned long sent;
    if (version != nullptr) {
        sent = dv_vuruz_change_session(m_replicaSet, &list, internalId, *version, push ? 1 : 0, limit, externalId,
                                       &newVersion, &depth, &dataPresent);
    } else {
        internalId[0] = '\0';
        sent = dv_vuruz_create_session(m_replicaSet, &list, limit, internalId, externalId, &newVersion, &dataPresent);
    }
    if (sent != 0) return static_cast<uint32_t>(sent);
    if (version != nullptr) *version = newVersion;
    return updateSessionData(session, &newVersion, internalId, externalId, depth, &dataPresent);
}

uint32_t ZKNDSessSessionModule::storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (m_replicaSet == nullptr) return DVZIC0002E;
    if (dv_vuruz_qlv_status(m_replicaSet) != 0) {
        answerUnavailable(transaction);
        return DVZIC0386E;
    }
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return DVZIC0002E;
    if (!session->stored() && session->isUnauthCred() && !m_propagateUnauth) {
        session->setRestoreOnAuth(true);
        return DVZIC0002E;
    }
    const bool wasUnauth = session->isUnauthCred();
    ZKNManagedCookie cookie;
    uint32_t status = cookie.initialize(transaction, &m_cookies, true);
    if (status != 0 && status != DVZIC0002E) return status;
    ZKNStringRef presentedRef;
    char presented[kMaxCookieValue] = "";
    const bool havePresented = cookie.value().getLen() > 0;
    if (havePresented) {
        if (!removeCookiePrefix(cookie.value(), &presentedRef) || !copyText(presentedRef, presented)) {
            DSESS_TRACE(5, "Found Corrupt session cookie(%s)\n", kDSessHidden);
            return DVZIC0002E;
        }
        DSESS_TRACE(5, "Found an applicable session cookie(%s)\n", kDSessHidden);
    }

    if (session->stored()) {
        DSESS_TRACE(3, "Re-Storing an existing session\n");
        ZKNSession* moved = createSession();
        if (moved == nullptr) return DVZIC0012E;
        moved->lock(true);
        status = session->clone(moved, true, true);
        if (status != 0) {
            ZKNSessionRef unused;
            unused.setSession(moved);
            unused.destroySession();
            return status;
        }
        const bool endOnServer = m_propagateUnauth || !wasUnauth;
        if (!endOnServer) session->terminate(true);
        sessionRef->setSession(moved);
        session = moved;
        if (endOnServer) {
            logoutSession(transaction, sessionRef);
            session->setSessionData(m_distributedKey, nullptr, true);
        }
    }

    status = session->ensureCredOwnership();
    if (status != 0) return status;
    {
        std::shared_lock guard(m_realmLock);
        if (m_realmName.getLen() > 0 && session->getCredential() != 0)
            azn_creds_set_attr_value_string(static_cast<azn_creds_h_t>(session->getCredential()), 0,
                                            m_realmAttrName.getData(), m_realmName.getData());
    }

    char internalId[DV_VURUZ_INTERNAL_ID_SIZE] = "";
    char externalId[DV_VURUZ_EXTERNAL_ID_SIZE] = "";
    bool haveKey = false;
    bool sent = false;
    if (ZKNDistributedSessionData* item = distributedItem(session)) {
        DSESS_TRACE(5, "Not sending the session to the QLV (%s, %s)\n", kDSessHidden,
                    dsessTraced(item->internalId().getData()).c_str());
        if (!setPrefixedValue(transaction, &cookie, item->externalId().getData())) return DVZIC0012E;
        snprintf(internalId, sizeof internalId, "%s", item->internalId().getData());
        haveKey = true;
    } else {
        uint32_t result = 0;
        int limit = 0;
        const bool push = session->getStorageMode() == ZKNSession::zkn_storage_keep_prior && havePresented;
        unsigned int version = 0;
        if (push) {
            session->setStorageMode(ZKNSession::zkn_storage_normal);
            status = static_cast<uint32_t>(
                dv_vuruz_validate_session_id(m_replicaSet, presented, 1, internalId, &version, nullptr));
            if (status != 0) return status;
        } else {
            cache()->resetTimeouts(session);
        }
        if (session->useConcurrentSessPolicy()) {
            status = getConcurrentSessionPolicy(session, &limit);
            if (status != 0) return status;
        }
        if (limit == -1 && displacementOn())
            result = confirmSessionDisplacement(transaction, sessionRef, internalId, externalId);
        else
            result = sendSessionToQLV(transaction, session, push, limit, internalId, externalId,
                                      push ? &version : nullptr);
        if (result == DVZIC0002E) {
            if (!push) return DVZIC0002E;
            // Nothing to push: the presented cookie stays as it is.
            haveKey = true;
            result = 0;
        }
        if (result == dvqlv::kLimitReached) return DVZIC1057W;
        if (result != 0) {
            answerUnavailable(transaction);
            return DVZIC0386E;
        }
        if (!haveKey && !setPrefixedValue(transaction, &cookie, externalId)) return DVZIC0012E;
        haveKey = true;
        sent = true;
    }

    DSESS_TRACE(6, "Adding the cookie to the response: %s = %s\n", cookie.name().getData(), kDSessHidden);
    status = cookie.send(true, true);
    if (status != 0) return status;
    auto* key = new ZKNStringSessionKey;
    if (key == nullptr) return DVZIC0012E;
    status = key->set(ZKNStringRef(internalId), true);
    if (wasUnauth) session->setRestoreOnAuth(true);
    if (status == 0) status = session->registerForEvents(this);
    if (status == 0) status = cache()->put(key, session);
    if (status != 0) {
        key->deleteMe();
        return status;
    }
    if (sent) session->commitChange(transaction, true);
    return 0;
}

uint32_t ZKNDSessSessionModule::logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (m_replicaSet == nullptr) return DVZIC0002E;
    if (dv_vuruz_qlv_status(m_replicaSet) != 0) {
        answerUnavailable(transaction);
        return DVZIC0002E;
    }
    ZKNManagedCookie cookie;
    uint32_t status = cookie.initialize(transaction, &m_cookies, true);
    if (status != 0) return status;
    ZKNStringRef external;
    char presented[kMaxCookieValue];
    if (!removeCookiePrefix(cookie.value(), &external) || !copyText(external, presented)) {
        DSESS_TRACE(5, "Found Corrupt session cookie(%s)\n", kDSessHidden);
        return DVZIC0002E;
    }
    DSESS_TRACE(5, "Logging out the session (%s)\n", kDSessHidden);
    char internalId[DV_VURUZ_INTERNAL_ID_SIZE] = "";
    unsigned int version = 0;
    status = static_cast<uint32_t>(
        dv_vuruz_validate_session_id(m_replicaSet, presented, 1, internalId, &version, nullptr));
    DSESS_TRACE(3, "Validation result (%d)\n", static_cast<int>(status));
    if (status == dvqlv::kUnreachable) {
        answerUnavailable(transaction);
        return DVZIC0002E;
    }
    if (status != 0) return DVZIC0384E;
    if (ZKNDistributedSessionData* item = distributedItem(sessionRef->getSession()))
        if (item->version() > version) version = item->version();

    int depth = 0;
    unsigned int newVersion = 0;
    status = static_cast<uint32_t>(dv_vuruz_terminate_session(m_replicaSet, internalId, -1, version,
                                                              DV_VURUZ_REASON_USER_LOGOUT, &depth, &newVersion));
    DSESS_TRACE(3, "dv_vuruz_terminate_session result (%d)\n", static_cast<int>(status));
    if (status != 0) depth = 0;
    ZKNStringSessionKey key;
    key.set(ZKNStringRef(internalId), false);
    if (depth <= 0) {
        clearCookie(&cookie);
        return cache()->remove(&key, nullptr);
    }
    // A pushed session was popped: the one below it is current again, under
    // the same internal identifier and a new external one.
    char externalId[DV_VURUZ_EXTERNAL_ID_SIZE] = "";
    status = static_cast<uint32_t>(dv_vuruz_generate_session_id(m_replicaSet, internalId, newVersion, externalId));
    if (status == dvqlv::kUnreachable) {
        answerUnavailable(transaction);
        return DVZIC0002E;
    }
    if (status != 0) return status;
    if (!setPrefixedValue(transaction, &cookie, externalId)) return DVZIC0012E;
    status = cookie.send(true, true);
    if (status != 0) return status;
    return cache()->remove(&key, nullptr);
}
