/* The settings of the interface that both sides read from "kvsarnik.conf":
 * [proxy-if] id, number-of-workers, worker-size, cleanup-interval,
 * max-session-lifetime, web-server-user, and [kvweb-plugins] user. This is
 * the one seam through which the interface reads its configuration. */
#ifndef ZKN_PROXYIF_SETTINGS_H
#define ZKN_PROXYIF_SETTINGS_H

#include <stdint.h>
#include <sys/types.h>

#include <string>

struct ZKNProxyIFSettings {
    std::string path;
    int workers = 0;
    int workerSize = 0;
    int cleanupInterval = 0;
    int maxSessionLifetime = 0;
    bool hasLifetime = false;
    /* Account the daemon runs as (the objects' creator) and the web
     * server's account (their owner). */
    uid_t daemonUid = 0;
    uid_t webServerUid = 0;

    /* Reads the file; 0x35f02004 when it cannot be opened, 0x35f021c3 for
     * an unknown user name. Missing keys keep their defaults: the daemon's
     * and the web server's account are the caller's own. */
    unsigned long load(const char* confPath);
    /* How long a plug-in thread waits for an answer or a free worker: the
     * daemon's own limit, max-session-lifetime plus two cleanup intervals,
     * so a live daemon's answers are never cut short. 0: no limit. */
    int64_t answerWaitMs() const;
};

#endif
