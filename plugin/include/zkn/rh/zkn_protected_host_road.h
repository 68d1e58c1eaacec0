/* The request road of a protected virtual host: session and authentication
 * through the host's module manager, the authorization decision against the
 * policy store with its permission-information handlers, the status or page
 * that follows from it, and one audit event. The virtual-host list attaches
 * one to every protected host through create(). */
#ifndef ZKN_RH_PROTECTED_HOST_ROAD_H
#define ZKN_RH_PROTECTED_HOST_ROAD_H

#include <stdint.h>

#include <string>

#include "vhost/zkn_virtual_host_road.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/rh/zkn_perm_info_handler.h"
#include "zkn/zkn_strings.h"

class ZKNConfigMgr;
class ZKNModuleMgr;
class ZKNProxyDecision;
class ZKNProxyTransaction;
class ZKNSession;
class ZKNSessionData;
class ZKNSessionRef;
class ZKNTrace;
class ZKNVirtualHost;
struct kv_audit_sink;

/* What the request restored for a captured response reads: the readers of
 * the saved question and the saved data itself, which the response road
 * takes out of the session. It must outlive the transaction. */
struct ZKNCapturedRestore {
    ZKNCapturedRestore() = default;
    ZKNCapturedRestore(const ZKNCapturedRestore&) = delete;
    ZKNCapturedRestore& operator=(const ZKNCapturedRestore&) = delete;
    ~ZKNCapturedRestore();
    ZKNSharedMemIterator reader;
    ZKNWebReqQuestionUnmarshaller question;
    ZKNSessionData* saved = nullptr;
};

class ZKNProtectedHostRoad : public ZKNVirtualHostRoad {
public:
    explicit ZKNProtectedHostRoad(ZKNVirtualHost& host);
    ZKNProtectedHostRoad(const ZKNProtectedHostRoad&) = delete;
    ZKNProtectedHostRoad& operator=(const ZKNProtectedHostRoad&) = delete;
    ~ZKNProtectedHostRoad() override;

    /* The factory the virtual-host list is given. */
    static ZKNVirtualHostRoad* create(ZKNVirtualHost& host, void* context);

    /* Module manager, then the host's own permission-information handlers. */
    uint32_t initialize(ZKNConfigMgr* configMgr) override;
    /* Attaches the audit sinks and runs the module manager's second phase. */
    uint32_t finalize() override;
    void shutdown() override;
    uint32_t constructPostURIList(ZKNHashTable<ZKNString, int>& list) const override;
    uint32_t getConfigFlags(unsigned& flags) const override;

    /* The road; the outcome is in the answer, the result always 0. */
    uint32_t handleRequest(ZKNProxyTransaction& transaction);
    /* The road of a captured back-end response: restores the request saved
     * in the session, runs the response modules and writes the answer. A
     * failure before the modules ran is returned with an error page queued
     * and the answer not finalised. */
    uint32_t handleResponse(ZKNProxyTransaction& transaction, ZKNCapturedRestore& restore);

    /* Steps of the road. */
    uint32_t identifySession(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, ZKNSessionRef* primary);
    bool isProxySession(ZKNProxyTransaction& transaction, ZKNSessionRef* ref);
    void audit(ZKNProxyTransaction* transaction, uint32_t status, ZKNProxyDecision* decision, ZKNSession* session);
    uint32_t buildErrorPage(ZKNProxyTransaction& transaction, uint32_t status, const char* userName);
    /* The page of a captured response whose saved request cannot be had:
     * the request's values are all "unavailable", since there is no request
     * to take them from. Status 500 when no page can be made. */
    void buildUnrestoredPage(ZKNProxyTransaction& transaction, uint32_t status);

    /* The decision. */
    uint32_t setupDecision(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, ZKNProxyDecision* decision);
    uint32_t authorize(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, ZKNProxyDecision* decision);
    uint32_t makeAznDecision(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, ZKNProxyDecision* decision);
    void traceDecision(ZKNProxyTransaction& transaction, ZKNSessionRef* ref, ZKNProxyDecision* decision);

    /* Puts a handler at the head of its name's bucket; the table takes the
     * handler over. The name must outlive the host. */
    uint32_t addPermInfoHandler(const char* name, ZKNPermInfoHandler* handler);
    const ZKNPermInfoHandlerTable& permInfoHandlers() const { return m_permInfoHandlers; }

    static uint32_t permInfoStepupHandler(void* road, ZKNProxyTransaction* transaction, ZKNSessionRef* ref,
                                          ZKNProxyDecision* decision, unsigned count);
    static uint32_t permInfoReauthHandler(void* road, ZKNProxyTransaction* transaction, ZKNSessionRef* ref,
                                          ZKNProxyDecision* decision, unsigned count);
    static uint32_t permInfoMultiFactorAuthHandler(void* road, ZKNProxyTransaction* transaction,
                                                   ZKNSessionRef* ref, ZKNProxyDecision* decision, unsigned count);
    static uint32_t permInfoQoPHandler(void* road, ZKNProxyTransaction* transaction, ZKNSessionRef* ref,
                                       ZKNProxyDecision* decision, unsigned count);
    static uint32_t permInfoWarningModeHandler(void* road, ZKNProxyTransaction* transaction, ZKNSessionRef* ref,
                                               ZKNProxyDecision* decision, unsigned count);

    /* The most passes authorize makes for one request before it refuses it:
     * a handler or an upgrade that keeps asking for a new decision must not
     * hold an interface worker for ever. */
    static constexpr int kMaxAuthorizePasses = 10;

private:
    uint32_t registerPermInfoHandlers();
    uint32_t statusStep(ZKNProxyTransaction& transaction, ZKNSessionRef* current, uint32_t status);
    /* The host's name and the request's URI, for log lines. */
    void where(ZKNProxyTransaction& transaction, std::string* host, std::string* uri) const;
    /* Keeps the request and the commands queued so far in the session for
     * the captured response that will follow. */
    uint32_t saveCapturedRequest(ZKNProxyTransaction& transaction, ZKNSessionRef* current);

    ZKNVirtualHost& m_host;
    ZKNModuleMgr* m_moduleMgr;
    ZKNPermInfoHandlerTable m_permInfoHandlers;
    ZKNTrace* m_requestTrace;
    ZKNTrace* m_aznTrace;
    int m_responseSessionDataKey;
    kv_audit_sink* m_successSink;
    kv_audit_sink* m_failureSink;
};

#endif
