// A cluster of session management servers: a SOAP cluster that also reads
// "response-by", the seconds the server may hold a request for updates
// (a decimal integer above 0, required).
#ifndef DVVURUZ_DVWQLVCLUSTER_H
#define DVVURUZ_DVWQLVCLUSTER_H

#include "dvwsoap/DVWSOAPCluster.h"

class DVWQLVCluster : public DVWSOAPCluster {
public:
    unsigned long loadClusterData(const char* clusterName, const dvw_soap_config_interface_t* config) override;
    int responseBy() const { return responseBy_; }

private:
    int responseBy_ = 0;
};

#endif
