#include "zkn/core/zkn_core.h"

#include <string.h>
#include <strings.h>

#include <new>
#include <string>
#include <vector>

#include "pic_msgs.h"
#include "zkn/urc/zkn_unprot_resource_cache_client.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_trace.h"
#include "zkn_core_log.h"

namespace {

constexpr uint32_t kTableBuckets = 20;
const char kPluginStanza[] = "kvweb-plugins";
const char kLocalConfigFile[] = "kvsarnik.conf";

/* "yes"/"true" and "no"/"false" in any case; anything else leaves the
 * setting as it was. */
void readSwitch(ZKNLocalConfigFile& file, const char* stanza, const char* key, bool* setting) {
    const char* value = nullptr;
    if (!file.hasStanza(stanza) || !file.getValue(stanza, key, &value) || value == nullptr) return;
    if (strcasecmp(value, "yes") == 0 || strcasecmp(value, "true") == 0)
        *setting = true;
    else if (strcasecmp(value, "no") == 0 || strcasecmp(value, "false") == 0)
        *setting = false;
}

/* Items of a comma-separated "protocols" value after their leading blanks;
 * an item with trailing blanks matches nothing. */
uint32_t readProtocols(const char* value) {
    uint32_t flags = 0;
    const char* p = value;
    while (p != nullptr) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* comma = strchr(p, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
        if (length == 4 && strncasecmp(p, "http", 4) == 0)
            flags |= zkn_vhost_http;
        else if (length == 5 && strncasecmp(p, "https", 5) == 0)
            flags |= zkn_vhost_https;
        else if (length == 4 && strncasecmp(p, "both", 4) == 0)
            flags |= zkn_vhost_http | zkn_vhost_https;
        p = comma != nullptr ? comma + 1 : nullptr;
    }
    return flags;
}

void addOnce(std::vector<std::string>& names, const char* value) {
    std::string name = value != nullptr ? value : "";
    for (const auto& known : names)
        if (known == name) return;
    names.push_back(std::move(name));
}

}  // namespace

ZKNPluginVirtualHost* readVHost(ZKNLocalConfigFile& file, const char* stanzaName, bool unprotected,
                                unsigned long* status) {
    unsigned long ignored = 0;
    if (status == nullptr) status = &ignored;
    *status = 0;
    bool caseSensitive = true;
    bool windowsFileSystem = false;
    readSwitch(file, kPluginStanza, "case-sensitive", &caseSensitive);
    readSwitch(file, kPluginStanza, "windows-file-system", &windowsFileSystem);
    readSwitch(file, stanzaName, "case-sensitive", &caseSensitive);
    readSwitch(file, stanzaName, "windows-file-system", &windowsFileSystem);

    const bool hasStanza = file.hasStanza(stanzaName);
    const char* protocols = nullptr;
    uint32_t flags = 0;
    if (hasStanza && file.getValue(stanzaName, "protocols", &protocols) && protocols != nullptr)
        flags = readProtocols(protocols);
    if (flags == 0) flags = zkn_vhost_http | zkn_vhost_https;
    if (!caseSensitive) flags |= zkn_vhost_case_insensitive;
    if (windowsFileSystem) flags |= zkn_vhost_win32_filesystem;
    if (unprotected) flags |= zkn_vhost_unprotected;

    // A configured id is text of the local code page; the stanza name
    // stands for itself.
    const char* id = nullptr;
    ZKNString utf8Id;
    if (hasStanza && file.getValue(stanzaName, "id", &id) && id != nullptr) {
        nqe_cs_t* localCodePage = zknsvc_get_local_code_page();
        if (localCodePage == nullptr) {
            *status = DVZIC0053E;
            return nullptr;
        }
        ZKNCPToUTF8Converter converter(localCodePage);
        if ((*status = converter.doAppend(utf8Id, id, -1)) != 0) return nullptr;
    } else if (!utf8Id.set(stanzaName, -1)) {
        *status = DVZIC0012E;
        return nullptr;
    }
    auto* host = new (std::nothrow) ZKNPluginVirtualHost();
    if (host == nullptr || host->setID(ZKNStringRef(utf8Id.getData(), utf8Id.getLen())) != 0) {
        delete host;
        *status = DVZIC0012E;
        return nullptr;
    }
    host->setFlags(flags);
    host->setLocal(true);
    return host;
}

ZKNCore::ZKNCore(const char* serverKind, ZKNDaemonLink* link, ZKNLocalConfigSource* localConfig)
    : m_link(link),
      m_localConfig(localConfig != nullptr ? localConfig : &m_stanzaConfig),
      m_postURIs(nullptr, 0, true),
      m_configFlags(nullptr, 0, true) {
    zknmsg_init(serverKind, 0);
    ZKNTraceRegistry::initialize();
    loadVHosts();
}

ZKNCore::~ZKNCore() {
    m_urcClient.reset();
    ZKNTraceRegistry::shutdown();
}

unsigned long ZKNCore::loadVHosts() {
    std::string path = zkn_get_path(1);
    path += kLocalConfigFile;
    std::unique_ptr<ZKNLocalConfigFile> file;
    unsigned long st = m_localConfig->open(path.c_str(), &file);
    if (st != 0) return st;

    std::vector<std::string> unprotectedNames;
    std::vector<std::string> protectedNames;
    if (file->hasStanza(kPluginStanza)) {
        file->forEachEntry(kPluginStanza, [&](const char* key, const char* value) {
            if (strcmp(key, "unprotected-virtual-host") == 0)
                addOnce(unprotectedNames, value);
            else if (strcmp(key, "virtual-host") == 0)
                addOnce(protectedNames, value);
        });
    }

    m_vhosts.writeLock();
    // Hosts of an earlier reading are still here when no answer of the
    // daemon replaced the list since: they give way to this reading.
    for (auto* node = m_vhosts.getHead(); node != nullptr;) {
        auto* next = node->next;
        if (node->element->isLocal()) m_vhosts.remove(node);
        node = next;
    }
    for (int pass = 0; pass < 2; ++pass) {
        const bool unprotected = pass == 0;
        for (const auto& name : unprotected ? unprotectedNames : protectedNames) {
            unsigned long hostStatus = 0;
            ZKNPluginVirtualHost* host = readVHost(*file, name.c_str(), unprotected, &hostStatus);
            if (host != nullptr && !m_vhosts.append(host)) {
                delete host;
                hostStatus = DVZIC0012E;
            }
            if (hostStatus != 0 && st == 0) st = hostStatus;
        }
    }
    m_vhosts.unlock();
    return st != 0 ? st : file->status();
}

unsigned long ZKNCore::initialize(const char* serverId, ZKNLog* log) {
    if (m_log != nullptr) return DVZIC0015E;
    m_log = log;
    unsigned long st = m_link->initialize(log, serverId);
    if (st != 0) {
        m_log = nullptr;
        return st;
    }
    m_postURIs.writeLock();
    m_postURIs.delEntries();
    bool buckets = m_postURIs.setup(kTableBuckets);
    m_postURIs.unlock();
    st = buckets ? 0 : DVZIC0012E;
    if (st == 0) st = retrievePostURIs();
    if (st == 0) st = retrieveConfigFlags();
    if (st == 0) st = retrieveVirtualHostInfo();
    if (st == 0) {
        m_urcClient.reset(new (std::nothrow) ZKNUnprotResourceCacheClient(&m_vhosts, m_log, m_link));
        if (m_urcClient == nullptr) st = DVZIC0012E;
    }
    if (st == 0) st = retrieveURCConfig();
    if (st != 0) {
        undoInitialize();
        return st;
    }
    m_initialized = true;
    return 0;
}

void ZKNCore::undoInitialize() {
    m_link->shutdown();
    m_postURIs.writeLock();
    m_postURIs.delEntries();
    m_postURIs.unlock();
    m_urcClient.reset();
    m_log = nullptr;
}

unsigned long ZKNCore::retrieveConfig(int kind) {
    ZKNConfigAnswerTargets targets;
    targets.log = m_log;
    if (kind == zkn_config_post_uris) targets.postURIs = &m_postURIs;
    if (kind == zkn_config_flags) targets.configFlags = &m_configFlags;
    if (kind == zkn_config_virtual_hosts) targets.vhosts = &m_vhosts;
    targets.postURIBuckets = kTableBuckets;
    targets.configFlagBuckets = kTableBuckets;

    ZKNDaemonAnswer answer;
    bool shouldRetry = false;
    unsigned long st = m_link->askConfig(kind, &targets, &answer, &shouldRetry);
    if (st != 0) return st;
    if (shouldRetry) return DVZIC0002E;
    switch (answer.type) {
    case zkn_answer_none:
        return DVZIC0012E;
    case zkn_answer_error:
        zkn_core_log_status(m_log, __FILE__, __LINE__, answer.errorStatus);
        return 0;
    case zkn_answer_config:
        if (kind == zkn_config_urc && m_urcClient != nullptr)
            return m_urcClient->initialize(targets.urcEnabled, targets.urcPollInterval);
        return 0;
    default:
        ZKN_CORE_LOG_ERROR(m_log, DVZIC0642E, static_cast<unsigned>(answer.type));
        return 0;
    }
}

unsigned long ZKNCore::prepareForRetry() {
    retrievePostURIs();
    retrieveConfigFlags();
    retrieveVirtualHostInfo();
    retrieveURCConfig();
    return loadVHosts();
}

bool ZKNCore::isUnprotectedHost(ZKNTransaction* transaction) {
    ZKNRequest* request = transaction->request();
    ZKNStringRef vhostId;
    if (request->getServer()->getVHostID(&vhostId) != 0) return false;
    int secure = 0;
    if (request->getSecurity(&secure) != 0) secure = 0;
    ZKNPluginVirtualHostKey key;
    key.initialize(vhostId, secure == 1);
    if (m_vhosts.readLock() != 0) return false;
    const ZKNPluginVirtualHost* host = m_vhosts.find(key);
    bool unprotected = host != nullptr && host->isUnprotected();
    m_vhosts.unlock();
    return unprotected;
}

unsigned long ZKNCore::handleReq(ZKNTransaction* transaction) {
    ZKN_ASSERT(transaction != nullptr && transaction->request() != nullptr && transaction->response() != nullptr);
    ZKN_ASSERT(transaction->request()->getServer() != nullptr);
    if (isUnprotectedHost(transaction)) {
        transaction->setResult(zkn_continue_uninteresting);
        return 0;
    }
    if (!m_initialized) return DVZIC0016E;

    ZKNUnprotResourceCacheClient::ZKNURCDecision decision;
    unsigned long st = m_urcClient->lookupCache(*transaction->request(), &decision);
    for (int refreshes = 0; st == DVZIC0002E && refreshes < kMaxRefreshes; ++refreshes) {
        prepareForRetry();
        st = m_urcClient->lookupCache(*transaction->request(), &decision);
    }
    if (st == 0 && !decision.ask) {
        transaction->setResult(zkn_continue_uninteresting);
        return 0;
    }

    int passes = 0;
    int barren = 0;
    for (;;) {
        transaction->setRetry(false);
        ZKNDaemonAnswer answer;
        bool shouldRetry = false;
        unsigned long dispatchStatus = m_link->askWebRequest(transaction, &answer, &shouldRetry);
        const bool again = shouldRetry || transaction->shouldRetry();
        if (again) {
            prepareForRetry();
            st = transaction->prepareForRetry();
            if (st != 0) return st;
            barren = answer.type == zkn_answer_none ? barren + 1 : 0;
            // Asking again without end would hold the web server's thread
            // for good when the daemon keeps sending the same demand.
            if (++passes >= kMaxPasses || barren >= kMaxBarrenPasses) {
                return handleWebDispatch(transaction, ZKNDaemonAnswer{}, DVZIC0002E);
            }
            continue;
        }
        return handleWebDispatch(transaction, answer, dispatchStatus);
    }
}

unsigned long ZKNCore::handleWebDispatch(ZKNTransaction* transaction, const ZKNDaemonAnswer& answer,
                                         unsigned long dispatchStatus) {
    unsigned long st = 0;
    char text[512];
    if (dispatchStatus == 0 && answer.type == zkn_answer_web_trans) {
        transaction->setResult(answer.rspCode);
    } else {
        if (dispatchStatus != 0) {
            transaction->logMessage(zkn_log_error, DVZIC0667E,
                                    zkn_core_status_text(dispatchStatus, text, sizeof text),
                                    static_cast<unsigned>(dispatchStatus));
        } else if (answer.type == zkn_answer_error) {
            transaction->logMessage(zkn_log_error, DVZIC0641E,
                                    zkn_core_status_text(answer.errorStatus, text, sizeof text),
                                    static_cast<unsigned>(answer.errorStatus));
        } else if (answer.type != zkn_answer_none) {
            transaction->logMessage(zkn_log_error, DVZIC0642E, static_cast<unsigned>(answer.type));
        }
        if (dispatchStatus == 0 && answer.type == zkn_answer_none) {
            st = DVZIC0012E;
        } else {
            transaction->response()->setCode(503);
            transaction->setResult(zkn_send_default_rsp_to_client);
        }
        transaction->response()->finalizeHeader();
        transaction->response()->finalizeBody();
    }
    const ZKNEpochVersion* version = transaction->getURCVersion();
    if (version != nullptr && m_urcClient != nullptr) {
        unsigned long urc = m_urcClient->updateCache(version);
        if (urc == DVZIC0002E)
            prepareForRetry();
        else if (urc != 0)
            transaction->logMessage(zkn_log_error, urc);
    }
    return st;
}

unsigned long ZKNCore::handleRsp(ZKNTransaction* transaction) {
    ZKN_ASSERT(transaction != nullptr && transaction->request() != nullptr && transaction->response() != nullptr);
    ZKNRequest* request = transaction->request();
    ZKNWebRspFacts facts;
    unsigned long st = transaction->response()->getHTTPBuffer(&facts.http);
    if (st == 0 && request->getServer() == nullptr) st = DVZIC0002E;
    if (st == 0) st = request->getServer()->getVHostID(&facts.vhostId);
    if (st == 0) facts.sessionId = transaction->response()->getCaptureSessionID();
    if (st == 0) st = request->getSecurity(&facts.secure);
    if (st != 0) return st;

    for (int passes = 1;; ++passes) {
        ZKNDaemonAnswer answer;
        bool shouldRetry = false;
        unsigned long dispatchStatus = m_link->askWebResponse(facts, transaction, &answer, &shouldRetry);
        if (!shouldRetry) {
            handleWebDispatch(transaction, answer, dispatchStatus);
            return 0;
        }
        prepareForRetry();
        if (passes >= kMaxPasses) {
            handleWebDispatch(transaction, ZKNDaemonAnswer{}, DVZIC0002E);
            return 0;
        }
    }
}

unsigned long ZKNCore::getMinPostData(const ZKNStringRef& vhostId, const ZKNStringRef& uri,
                                      const ZKNStringRef& query, int* minimum) {
    for (const ZKNStringRef* part : {&query, &uri}) {
        if (part->isEmpty()) continue;
        ZKNString key;
        if (!key.append(vhostId) || !key.append(':') || !key.append(*part)) return DVZIC0012E;
        m_postURIs.readLock();
        const int* found = m_postURIs.find(key);
        if (found != nullptr) *minimum = *found;
        m_postURIs.unlock();
        if (found != nullptr) return 0;
    }
    return DVZIC0002E;
}

unsigned int ZKNCore::getConfigFlags(const ZKNStringRef& vhostId) {
    ZKNString key;
    if (!key.append(vhostId)) return 0;
    m_configFlags.readLock();
    const unsigned int* found = m_configFlags.find(key);
    unsigned int flags = found != nullptr ? *found : 0;
    m_configFlags.unlock();
    return flags;
}

unsigned long ZKNCore::postProcess(ZKNTransaction*) { return DVZIC0001E; }

unsigned long ZKNCore::shutdown() {
    m_urcClient.reset();
    m_link->shutdown();
    m_postURIs.writeLock();
    m_postURIs.delEntries();
    m_postURIs.unlock();
    m_log = nullptr;
    m_initialized = false;
    return 0;
}
