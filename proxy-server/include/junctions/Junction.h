// A junction mounts a back end (remote web servers or a local directory) at a
// point of the proxy's URL space. Junction is the abstract base of every
// junction kind: it keeps what all of them have and calls each of the
// kind's "do" operations. A caller holds the junction through its table
// entry (a shared hold for a request, an exclusive one for a change, which
// waits for the shared ones to end): that hold keeps the object alive and
// unchanged across a call, and the junction takes no lock of its own, which
// every serving thread would otherwise take in turn several times a
// request.
#ifndef JUNCTIONS_JUNCTION_H
#define JUNCTIONS_JUNCTION_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include "credscache/KXCookieJarManager.h"
#include "dvweb/thread_block_cache.h"
#include "authn/KXAuthChallengeRules.h"
#include "junctions/JunctionConfig.h"
#include "junctions/JunctionPlaceQueue.h"
#include "junctions/tarv_jct.h"

class JunctionTableEntry;
struct kx_stats_jct_t;
class KxConnector;
class HTTPRequest;
class HTTPResponse;
struct h_s_t;
struct tarv_client_ident_s_t;
struct tarv_dirlist_s_t;

// The per-request resource record a junction kind makes; the dispatch owns it
// and deletes it through delete_ResourceInfo on every way out.
class ResourceInfo {
  public:
    virtual ~ResourceInfo() = default;
    // One per request: the thread keeps the memory for the next (a derived
    // kind's too, whose size the delete gets).
    static void* operator new(std::size_t size) { return thread_block_cache::allocate(size); }
    static void operator delete(void* block, std::size_t size) { thread_block_cache::release(block, size); }
    // The response must neither come from nor go to the document cache.
    virtual uint8_t bypassCache() const { return bypassCache_; }
    // The client is Internet Explorer (set by the dispatch before the handler runs).
    virtual uint8_t isMSIE() const { return isMSIE_; }
    virtual void setBypassCache(uint8_t flag) { bypassCache_ = flag; }
    virtual void setIsMSIE(uint8_t flag) { isMSIE_ = flag; }

  private:
    uint8_t bypassCache_ = 0;
    uint8_t isMSIE_ = 0;
};

class Junction {
  public:
    explicit Junction(const char* point);
    Junction(const Junction&) = delete;
    Junction& operator=(const Junction&) = delete;
    virtual ~Junction();

    // --- the kind's operations --------------------------------------------
    virtual uint32_t getType() const = 0;
    virtual void* getFssoConfig() { return nullptr; }
    virtual unsigned long buildFrom(const tarv_jct_s_t* record);
    virtual unsigned long postBuildFrom();
    virtual void onActivate(JunctionTableEntry* entry) { entry_ = entry; }
    virtual void onDeactivate() {}
    virtual bool filterHTML() const = 0;
    virtual bool isCaseSensitive() const = 0;
    virtual const char* getVhVirtualHostname(HTTPRequest* request) const = 0;
    virtual unsigned long setServerOp(const char* serverId, int operation) = 0;
    // 2 for plain HTTP, anything else for HTTPS.
    virtual uint32_t getProtocolFlag() const = 0;
    virtual unsigned long doFindResource(HTTPRequest* request, ResourceInfo** info);
    virtual unsigned long doGetAuthznInfo(ResourceInfo* info, HTTPRequest* request,
                                          std::string* objectName, uint32_t* flags) = 0;
    virtual unsigned long doHandleRequest(h_s_t* h, ResourceInfo* info,
                                          tarv_client_ident_s_t* client, HTTPRequest* request,
                                          HTTPResponse* response) = 0;
    virtual unsigned long doFindDir(const char* path, std::string* out);
    virtual unsigned long doListDir(const char* path, tarv_dirlist_s_t* listing);
    virtual void doGetAliases(std::vector<std::string>* /*list*/) {}
    virtual unsigned long doConvert(tarv_jct_s_t* record) = 0;

    // --- public operations: each under the caller's hold of the entry -------
    unsigned long findResource(HTTPRequest* request, ResourceInfo** info);
    unsigned long getAuthznInfo(ResourceInfo* info, HTTPRequest* request,
                                std::string* objectName, uint32_t* flags);
    unsigned long handleRequest(h_s_t* h, ResourceInfo* info, tarv_client_ident_s_t* client,
                                HTTPRequest* request, HTTPResponse* response);
    unsigned long findDir(const char* path, std::string* out);
    unsigned long listDir(const char* path, tarv_dirlist_s_t* listing);
    void getAliases(std::vector<std::string>* list);
    // Fills a zeroed record; its texts are new and the caller frees them
    // with jct_destroy.
    unsigned long convert(tarv_jct_s_t* record);

    // Marks the junction built with the server-wide settings only (the root
    // junction made at start-up).
    void buildFrom() { built_ = 1; }

    // The worker-thread check for a request about to be handed to the
    // junction: true (and *status set) when it must be refused. A request
    // let in (false) counts among those the junction serves until
    // endServing(); a refused one never counts, so a burst of refusals
    // cannot push the junction over its share. workerCount is the size of
    // the worker pool serving the request.
    bool threadLimited(int32_t workerCount, unsigned long* status);
    bool threadLimited(KxConnector* connector, unsigned long* status);
    // A request let in ends; `answered` when a back end answered it. A
    // junction over its share that is still answering is busy rather than
    // stuck: its next requests wait briefly for a place (threadLimited)
    // instead of being refused at once.
    void endServing(bool answered = false);
    // Requests the junction is serving now (let in by threadLimited).
    uint32_t servingCount() const { return placeQueue_.serving(); }
    // Requests over the share now waiting for a place.
    int32_t placeWaiters() const { return placeQueue_.waiting(); }
    uint32_t getThreadHardLimit() const;
    uint32_t getThreadSoftLimit() const;
    // Requests now holding the junction through its table; 1 outside a table.
    uint32_t getWorkerThreadCount() const;

    unsigned long buildResidual(const char* url, std::string* out) const;
    unsigned long buildVirtualHostResidual(const char* url, std::string* out) const;
    unsigned long lowerCasePath(std::string* path) const;
    void processVirtualHostname(const char* name);
    unsigned long initAuthChallengeRules();

    // --- data --------------------------------------------------------------
    const std::string& point() const { return point_; }
    uint32_t flags() const { return flags_; }
    void setFlags(uint32_t flags) { flags_ = flags; }
    bool isVirtualHost() const { return (flags_ & 0x1000000u) != 0; }
    bool isTransparentPath() const { return (flags_ & 0x2000000u) != 0; }
    bool isPartnering() const { return (flags_ & 0x8000000u) != 0; }
    bool isBuilt() const { return built_ != 0; }
    const std::string& encodedLocation() const { return encodedLocation_; }
    const std::string& cookieEncodedLocation() const { return cookieEncodedLocation_; }
    const std::string& objectSpaceName() const { return objectSpaceName_; }
    // The challenge rules of the junction (its own "auth-challenge-type", or
    // the server's).
    const KXAuthChallengeRules& challengeRules() const { return challengeRules_; }
    const std::string& partnerLabel() const { return partnerLabel_; }
    void setPartnerLabel(const std::string& label) { partnerLabel_ = label; }
    const std::string& replicaSet() const { return replicaSet_; }
    const std::string& virtualHostname() const { return virtualHostname_; }
    const std::string& virtualHostDomain() const { return virtualHostDomain_; }
    uint16_t port() const { return port_; }
    uint16_t partnerPort() const { return partnerPort_.load(std::memory_order_relaxed); }
    // Set by the table's partner bookkeeping while requests may read it.
    void setPartnerPort(uint16_t port) { partnerPort_.store(port, std::memory_order_relaxed); }
    void setThreadLimits(uint32_t soft, uint32_t hard) { softLimit_ = soft; hardLimit_ = hard; }
    JunctionTableEntry* tableEntry() const { return entry_; }
    const JunctionConfig& config() const { return config_; }
    kx_stats_jct_t* statsComponent() const { return stats_; }
    const KXCookieJarManager& cookieJarManager() const { return cookieJarManager_; }

  protected:
    uint32_t flags_ = 0;
    std::string point_;

  private:
    friend class JunctionTable;
    // Table bookkeeping, under the table's mutex: threads still using the
    // object without a hold, and whether it has left its table meanwhile.
    uint32_t tablePins_ = 0;
    bool retired_ = false;

  private:
    void makeStatsComponent();
    void logLimit(unsigned long message, std::atomic<int64_t>& until, int64_t now);

    uint8_t built_ = 0;
    std::string objectSpaceName_;
    std::string encodedLocation_;
    std::string cookieEncodedLocation_;
    uint32_t softLimit_ = 0;
    uint32_t hardLimit_ = 0;
    JunctionTableEntry* entry_ = nullptr;
    // Shared by every worker of the junction; they only thin out messages.
    std::atomic<int64_t> hardLimitMsgTime_{0};
    std::atomic<int64_t> softLimitMsgTime_{0};
    // When a back end last answered a request of this junction (coarse
    // monotonic milliseconds; 0: never).
    std::atomic<int64_t> lastAnswerMs_{0};
    // When the junction last went from no request in progress to one
    // (coarse monotonic milliseconds): its silence is counted from then at
    // the earliest, never from an answer before a quiet spell.
    std::atomic<int64_t> busySinceMs_{0};
    // The last look of a request over the share at the junction's answers,
    // and the end of the last pause of the proxy itself such a look found
    // (coarse monotonic milliseconds): while requests wait, they look every
    // few milliseconds, so a long gap between looks is time the proxy did
    // not run, which says nothing of the back end.
    std::atomic<int64_t> lastLookMs_{0};
    std::atomic<int64_t> pauseEndMs_{0};
    // The places of the share taken, and the requests over it waiting for
    // one (threadLimited).
    JunctionPlaceQueue placeQueue_;
    std::string partnerLabel_;
    std::string replicaSet_;
    std::string virtualHostname_;
    std::string virtualHostDomain_;
    uint16_t port_ = 0;
    std::atomic<uint16_t> partnerPort_{0};
    JunctionConfig config_;
    // Made when the junction is built (or first converted); its own.
    std::atomic<kx_stats_jct_t*> stats_{nullptr};
    // The session cookie jar's patterns of this junction.
    KXCookieJarManager cookieJarManager_;
    KXAuthChallengeRules challengeRules_;
};

// Makes junctions of the type codes it handles.
class JunctionFactory {
  public:
    virtual ~JunctionFactory() = default;
    virtual bool handlesJunctionType(uint32_t type) const = 0;
    virtual Junction* newJunction(const char* point, uint32_t type) = 0;

    // Builds a junction from a definition record through factory_; on
    // failure nothing is left behind.
    static unsigned long buildJunction(const tarv_jct_s_t* record, Junction** junction);

    // The one compound factory of the server, set by jct_setup.
    static JunctionFactory* factory_;
};

// Asks its factories in registration order; owns them.
class CompoundJunctionFactory : public JunctionFactory {
  public:
    CompoundJunctionFactory() = default;
    ~CompoundJunctionFactory() override;
    void addFactory(JunctionFactory* factory);
    bool handlesJunctionType(uint32_t type) const override;
    Junction* newJunction(const char* point, uint32_t type) override;

  private:
    mutable std::shared_mutex lock_;
    std::vector<JunctionFactory*> factories_;
};

#endif
