// The administration tools' reading of the session client configuration
// file: stanza "qlv" gives, per server instance, the administration
// service's URL at every configured location (TLS with "ssl-keyfile"), the
// time-out and the TLS settings. The plug-in reads it with the proxy flag
// off, the administration program with it on (its URLs end in "Proxy").
#ifndef QLV_QLVADMINCONFIG_H
#define QLV_QLVADMINCONFIG_H

#include <stdint.h>

#include "dvqlv/dv_vuruz_admin.h"
#include "dvs/DVSHashTable.h"
#include "dvs/DVSString.h"
#include "dvs/dvs_services.h"

class QLVAdminConfig {
public:
    // One instance's URLs, laid out as a multi-valued string of the client.
    struct ServerURLs : dv_vuruz_admin_mv_string_t {
        ServerURLs() : dv_vuruz_admin_mv_string_t{0, nullptr} {}
        ~ServerURLs();
        ServerURLs(const ServerURLs&) = delete;
        ServerURLs& operator=(const ServerURLs&) = delete;
    };
    using Table = DVSHashTable<DVSString, ServerURLs>;

    QLVAdminConfig();
    ~QLVAdminConfig();
    QLVAdminConfig(const QLVAdminConfig&) = delete;
    QLVAdminConfig& operator=(const QLVAdminConfig&) = delete;

    // 0; the open status; 0x38c5209e (after 0x38c5209f naming the key) for
    // a missing required key; 0x38c520a0 (after 0x38c532be) for a bad
    // time-out; 0x38c52097.
    unsigned long initialize(const char* path, bool proxy);
    // The instance's URLs (the default instance for null), or null.
    const ServerURLs* serverURLs(const char* instance) const;
    unsigned long shutdown();

    // The key's values of stanza "qlv", comma-joined; 0x38c5209e when
    // empty (after reporting it for a required key).
    unsigned long loadData(zknStanzaFile* file, const DVSString& key, bool optional, DVSString* out);
    static unsigned long convertToMV(const DVSString& text, const char* suffix, dv_vuruz_admin_mv_string_t* out);

    int64_t timeout() const { return timeout_; }
    const dv_vuruz_admin_ssl_config_t& ssl() const { return ssl_; }
    bool tls() const { return ssl_.key_file != nullptr; }
    const DVSString& defaultInstance() const { return defaultInstance_; }
    const Table& table() const { return table_; }

    static const char* const m_qlvStanzaName;

private:
    Table table_{29, true};
    int64_t timeout_ = -1;
    dv_vuruz_admin_ssl_config_t ssl_{};
    DVSString defaultInstance_;
    const char* path_ = "";
};

#endif
