// The token client of one configuration stanza: its token type and renewal
// window, the request template, and the token-service cluster it asks.
#ifndef RVOX_DVWRVOXCLIENT_H
#define RVOX_DVWRVOXCLIENT_H

#include <cstdint>
#include <string>

#include "DVWRVOXTokenReq.h"
#include "DVWXMLString.h"
#include "rvox/dvw_rvoxsso.h"

class DVWSOAPCluster;
class DVWSOAPClusterMgr;

class DVWRVOXClient {
public:
    DVWRVOXClient() = default;
    DVWRVOXClient(const DVWRVOXClient&) = delete;
    DVWRVOXClient& operator=(const DVWRVOXClient&) = delete;

    // Reads the stanza and adds the cluster to the manager; 0 or a status.
    unsigned long initialize(DVWSOAPClusterMgr* manager, const char* stanza,
                             const dv_vuruz_config_interface_t* config);
    unsigned long requestSecurityToken(const char* pac, dvw_rvoxsso_sec_token_t* tokens, int count);

    const char* tokenType() const { return tokenType_.local(); }
    int32_t renewalWindow() const { return renewalWindow_; }
    bool preserveXmlToken() const { return preserveXmlToken_; }
    const DVWRVOXTokenReq& request() const { return request_; }

private:
    DVWXMLString tokenType_;
    int32_t renewalWindow_ = 0;
    DVWSOAPCluster* cluster_ = nullptr;
    DVWRVOXTokenReq request_;
    bool preserveXmlToken_ = false;
};

#endif
