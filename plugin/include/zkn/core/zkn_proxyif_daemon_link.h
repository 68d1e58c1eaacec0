/* The core's link to the daemon over the shared-memory interface: each
 * question goes through one dispatcher, whose answer readers apply what the
 * daemon sent to the context of the question before the answer is let go. */
#ifndef ZKN_PROXYIF_DAEMON_LINK_H
#define ZKN_PROXYIF_DAEMON_LINK_H

#include <memory>
#include <string>

#include "zkn/core/zkn_daemon_link.h"

class ZKNProxyIFDispatcher;
class ZKNProxyIFMessage;

class ZKNProxyIFDaemonLink : public ZKNDaemonLink {
public:
    /* confPath: the "kvsarnik.conf" that names the interface's pool and
     * the daemon's account. */
    explicit ZKNProxyIFDaemonLink(std::string confPath);
    ~ZKNProxyIFDaemonLink() override;
    ZKNProxyIFDaemonLink(const ZKNProxyIFDaemonLink&) = delete;
    ZKNProxyIFDaemonLink& operator=(const ZKNProxyIFDaemonLink&) = delete;

    unsigned long initialize(ZKNLog* log, const char* serverId) override;
    unsigned long shutdown() override;
    unsigned long askConfig(int kind, ZKNConfigAnswerTargets* targets, ZKNDaemonAnswer* answer,
                            bool* shouldRetry) override;
    unsigned long askWebRequest(ZKNTransaction* transaction, ZKNDaemonAnswer* answer, bool* shouldRetry) override;
    unsigned long askWebResponse(const ZKNWebRspFacts& facts, ZKNTransaction* transaction, ZKNDaemonAnswer* answer,
                                 bool* shouldRetry) override;
    unsigned long askURCVersion(const ZKNEpochVersion& version, ZKNURCAnswerContext* context,
                                ZKNDaemonAnswer* answer, bool* shouldRetry) override;

private:
    unsigned long ask(ZKNProxyIFMessage& question, void* context, ZKNDaemonAnswer* answer, bool* shouldRetry);

    std::string m_confPath;
    std::unique_ptr<ZKNProxyIFDispatcher> m_dispatcher;
};

#endif
