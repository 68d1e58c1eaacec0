// One-time message start-up of a reverse-proxy program.
#include <cstdlib>
#include <string>

#include "dvvuruz/dv_vuruz.h"
#include "dvweb/kvweb_installdir.h"
#include "dvweb/runtime_msg.h"
#include "rba_msgs.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "webcore/envtools.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"

namespace {

bool g_done = false;

void registerOrAbort(const char* component, kv_svc_subcomp_t* table,
                     const kv_msg_table_row_t* messages, unsigned int count,
                     kv_svc_handle_t* handle) {
    unsigned long status = 0;
    webmsg_init_catalog(component, table, messages, count, handle, &status);
    // Nothing can be logged when registration fails: the message system
    // itself is what is missing.
    if (status != 0) std::abort();
}

// The session client's messages ("wsi") belong to every reverse-proxy
// program, whether or not it shares sessions.
void initSessionClientMessages() { dv_vuruz_initialize_msg(); }

}  // namespace

extern "C" int webmsg_init(const char* program_name) {
    // Called once at program start, before other threads exist.
    if (g_done) return 1;
    g_done = true;

    const char* instance = get_kvweb_instance_dir();
    const std::string instanceDir = instance != nullptr ? instance : "";
    envtools_putenv("KVWEBDIR", instanceDir.c_str());
    // The directory carries its trailing "/" already.
    std::string routingFile = instanceDir;
    if (routingFile.empty() || routingFile.back() != '/') routingFile.push_back('/');
    routingFile.append("etc/routing");

    kvwrte_msg_init(program_name, routingFile.c_str());
    initSessionClientMessages();

    registerOrAbort("qpx", rba_svc_table, rba_svc_g_table, rba_svc_g_table_count, &rba_svc_handle);
    webmsg_add_nlspath_dir(instanceDir.c_str());
    registerOrAbort("wns", nsupper_svc_table, nsupper_svc_g_table, nsupper_svc_g_table_count,
                    &nsupper_svc_handle);
    registerOrAbort("wad", adm_svc_table, adm_svc_g_table, adm_svc_g_table_count, &adm_svc_handle);
    registerOrAbort("wcf", dvweb_cfg_svc_table, dvweb_cfg_svc_g_table,
                    dvweb_cfg_svc_g_table_count, &dvweb_cfg_svc_handle);
    return 1;
}
