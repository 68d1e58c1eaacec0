#include "dvvuruz/DVWQLVCluster.h"

#include "dvvuruz/DVWQLVServiceFactory.h"
#include "dvvuruz/dvqlv_status.h"
#include "kv/kv_svc.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

unsigned long DVWQLVCluster::loadClusterData(const char* clusterName, const dvw_soap_config_interface_t* config) {
    const char* stanza = DVWQLVServiceFactory::kStanza;
    if (config == nullptr || config->functions == nullptr) return dvqlv::kInitFailure;
    char** values = nullptr;
    if (!config->functions->load_entry(config->context, stanza, clusterName, "response-by", &values, 0))
        return dvqlv::kInitFailure;
    if (values == nullptr || values[0] == nullptr) {
        config->functions->release_entry_data(values);
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, stanza, "response-by");
        return dvqlv::kInitFailure;
    }
    int ok = 0;
    const int64_t value = config_item_parse_long(values[0], &ok);
    if (!ok || value <= 0 || value > 0x7fffffff) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA2058E, values[0], "response-by", stanza);
        config->functions->release_entry_data(values);
        return dvqlv::kInitFailure;
    }
    config->functions->release_entry_data(values);
    responseBy_ = static_cast<int>(value);
    return 0;
}
