/* The plug-in core: one per web-server process. Declines at once what needs
 * no decision (unprotected virtual hosts, resources the unprotected-resource
 * cache knows to be open) and asks the daemon about everything else,
 * applying its answer to the request model. Keeps the daemon's POST-URI
 * table, flags table, virtual hosts and cache settings. */
#ifndef ZKN_CORE_H
#define ZKN_CORE_H

#include <memory>

#include "zkn/core/zkn_config_answer_targets.h"
#include "zkn/core/zkn_daemon_link.h"
#include "zkn/core/zkn_local_config.h"
#include "zkn/core/zkn_plugin_virtual_host_list.h"
#include "zkn/core/zkn_stanza_local_config.h"
#include "zkn/model/zkn_transaction.h"

class ZKNUnprotResourceCacheClient;

class ZKNCore {
public:
    /* serverKind names the web server ("Apache20ModSSL"); the link reaches
     * the daemon and localConfig opens the local configuration file (the
     * stanza-file reader when null). Both are borrowed and outlive the core.
     * Reads the local virtual hosts. */
    ZKNCore(const char* serverKind, ZKNDaemonLink* link, ZKNLocalConfigSource* localConfig = nullptr);
    ZKNCore(const ZKNCore&) = delete;
    ZKNCore& operator=(const ZKNCore&) = delete;
    virtual ~ZKNCore();

    /* Connects and fetches the configuration; 0x35f0200f after a success. */
    unsigned long initialize(const char* serverId, ZKNLog* log);
    /* The outcome goes into the transaction's result; the status reports
     * only failures of the core itself. */
    unsigned long handleReq(ZKNTransaction* transaction);
    /* Sends a captured response; the outcome is the transaction's result. */
    unsigned long handleRsp(ZKNTransaction* transaction);
    /* The minimum POST body size of the query's or the URI's entry;
     * 0x35f02002 when neither has one. */
    unsigned long getMinPostData(const ZKNStringRef& vhostId, const ZKNStringRef& uri, const ZKNStringRef& query,
                                 int* minimum);
    /* The daemon's flags word for the host (0 when it sent none). */
    unsigned int getConfigFlags(const ZKNStringRef& vhostId);
    unsigned long postProcess(ZKNTransaction* transaction);
    unsigned long shutdown();
    /* Fetches all configuration again and re-reads the local hosts. */
    unsigned long prepareForRetry();

    ZKNPluginVirtualHostList& virtualHosts() { return m_vhosts; }
    ZKNUnprotResourceCacheClient* cacheClient() const { return m_urcClient.get(); }
    bool isInitialized() const { return m_initialized; }

private:
    /* Asking again is bounded: a daemon that keeps demanding another pass,
     * or an interface that keeps failing to bring an answer, must not hold
     * a web-server thread for good. */
    static constexpr int kMaxPasses = 16;
    static constexpr int kMaxBarrenPasses = 5;
    static constexpr int kMaxRefreshes = kMaxPasses;

    unsigned long retrieveConfig(int kind);
    unsigned long retrievePostURIs() { return retrieveConfig(zkn_config_post_uris); }
    unsigned long retrieveConfigFlags() { return retrieveConfig(zkn_config_flags); }
    unsigned long retrieveVirtualHostInfo() { return retrieveConfig(zkn_config_virtual_hosts); }
    unsigned long retrieveURCConfig() { return retrieveConfig(zkn_config_urc); }
    unsigned long loadVHosts();
    unsigned long handleWebDispatch(ZKNTransaction* transaction, const ZKNDaemonAnswer& answer,
                                    unsigned long dispatchStatus);
    bool isUnprotectedHost(ZKNTransaction* transaction);
    void undoInitialize();

    ZKNLog* m_log = nullptr;
    ZKNDaemonLink* m_link;
    ZKNStanzaLocalConfig m_stanzaConfig;
    ZKNLocalConfigSource* m_localConfig;
    ZKNPostURITable m_postURIs;
    ZKNConfigFlagsTable m_configFlags;
    ZKNPluginVirtualHostList m_vhosts;
    std::unique_ptr<ZKNUnprotResourceCacheClient> m_urcClient;
    bool m_initialized = false;
};

/* One virtual host of the local file; null with the status (an id that is
 * not text of the local code page, no memory) when it cannot be made. */
ZKNPluginVirtualHost* readVHost(ZKNLocalConfigFile& file, const char* stanzaName, bool unprotected,
                                unsigned long* status = nullptr);

#endif
