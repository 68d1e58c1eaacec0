// Initialising and releasing junction definition records.
#include <cstdlib>
#include <cstring>

#include "junctions/tarv_jct.h"

extern "C" {

int JCT_EXTERN(int type) {
    return (type == 1 || type == 2 || type == 4 || type == 5 || type == 6) ? 1 : 0;
}

int JCT_LOCAL(int type) {
    return type == 3 ? 1 : 0;
}

void jct_init(tarv_jct_s_t* record) {
    if (record != nullptr) memset(record, 0, sizeof *record);
}

void jct_destroy(tarv_jct_s_t* record) {
    if (record == nullptr) return;
    free(record->jct_point);
    free(record->partner);
    free(record->replica_set);
    // Both parts are always released: the record keeps them apart, and a
    // reader may have filled either before a failure.
    free(record->local.local_dir);
    free(record->local.virtual_host);
    tarv_extern_jct_s_t& ext = record->ext;
    free(ext.vyn_target);
    free(ext.mutual_auth);
    free(ext.ruvo_keyfile);
    free(ext.ruvo_keyfile_pwd);
    free(ext.fsso_conf_file);
    if (ext.servers != nullptr) {
        for (int32_t i = 0; i < ext.server_count; ++i) {
            tarv_jct_server_s_t& s = ext.servers[i];
            free(s.host);
            free(s.proxy_host);
            free(s.virtual_host);
            free(s.query_contents_url);
            free(s.server_dn);
            free(s.mutual_auth);
            free(s.local_address);
            free(s.mutual_ssl_virtual_host);
        }
        free(ext.servers);
    }
    memset(record, 0, sizeof *record);
}

}  // extern "C"
