// Per-junction settings: each is read from "<stanza>:<point>" with the
// server-wide value as its default.
#include "junctions/JunctionConfig.h"

#include <cstdlib>
#include <mutex>

#include "http/http_request.h"
#include "junctions/jct_status.h"
#include "wcf_msgs.h"
#include "kv/kv_svc.h"
#include "dvweb/runtime_msg.h"
#include "server/config/kx_config.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"

namespace {
std::mutex pathMutex;
std::string& configPath() {
    static std::string path;
    return path;
}

struct IntRow { const char* stanza; const char* key; const int32_t* serverWide; };
struct StringRow { const char* stanza; const char* key; char* const* serverWide; };
}  // namespace

void JunctionConfig::setConfigFile(const char* path) {
    std::lock_guard<std::mutex> hold(pathMutex);
    configPath() = path != nullptr ? path : "";
}

std::string JunctionConfig::configFile() {
    std::lock_guard<std::mutex> hold(pathMutex);
    return configPath();
}

unsigned long JunctionConfig::initialize(const char* point) {
    const std::string suffix = std::string(":") + (point != nullptr ? point : "");
    const IntRow intRows[INT_COUNT] = {
        {"junction", "http-timeout", &kxcfg.junction_http_timeout},
        {"junction", "https-timeout", &kxcfg.junction_https_timeout},
        {"junction", "max-cached-persistent-connections", &kxcfg.junction_max_cached_persistent_connections},
        {"junction", "persistent-con-timeout", &kxcfg.junction_persistent_con_timeout},
        {"junction", "max-jct-read", &kxcfg.junction_max_jct_read},
    };
    const IntRow boolRows[BOOL_COUNT] = {
        {"junction", "dynamic-addresses", &kxcfg.junction_dynamic_addresses},
        {"acnt-mgt", "enable-local-response-redirect", &kxcfg.acnt_mgt_enable_local_response_redirect},
        {"junction", "validate-backend-domain-cookies", &kxcfg.junction_validate_backend_domain_cookies},
        {"junction", "allow-backend-domain-cookies", &kxcfg.junction_allow_backend_domain_cookies},
        {"junction", "support-virtual-host-domain-cookies", &kxcfg.junction_support_virtual_host_domain_cookies},
        {"junction", "use-new-stateful-on-error", &kxcfg.junction_use_new_stateful_on_error},
        {"junction", "uri-generic-syntax", &kxcfg.junction_uri_generic_syntax},
    };
    const StringRow stringRows[STRING_COUNT] = {
        {"local-response-redirect", "local-response-redirect-uri", &kxcfg.local_response_redirect.uri},
        {"junction", "managed-cookies-list", &kxcfg.junction_managed_cookies_list},
        {"junction", "reset-cookies-list", &kxcfg.junction_reset_cookies_list},
        {"junction", "ping-method", &kxcfg.junction_ping_method},
        {"junction", "ping-uri", &kxcfg.junction_ping_uri},
        {"junction", "response-code-rules", &kxcfg.junction_response_code_rules},
        {"server", "auth-challenge-type", nullptr},
        {"ruvo", "jct-ruvo-cookie-name", &kxcfg.ruvo_jct_ruvo_cookie_name},
    };

    constexpr int kItems = int{INT_COUNT} + int{BOOL_COUNT} + int{STRING_COUNT};
    std::string stanzas[kItems];
    config_item_t items[kItems];
    int32_t boolValues[BOOL_COUNT];
    char* loaded[STRING_COUNT] = {};
    unsigned n = 0;
    for (int i = 0; i < INT_COUNT; ++i, ++n) {
        ints_[i] = *intRows[i].serverWide;
        stanzas[n] = intRows[i].stanza + suffix;
        items[n] = {CONFIG_TYPE_INT32, stanzas[n].c_str(), intRows[i].key, &ints_[i], 1, 1};
    }
    for (int i = 0; i < BOOL_COUNT; ++i, ++n) {
        boolValues[i] = *boolRows[i].serverWide;
        stanzas[n] = boolRows[i].stanza + suffix;
        items[n] = {CONFIG_TYPE_BOOL_INT, stanzas[n].c_str(), boolRows[i].key, &boolValues[i], 1, 1};
    }
    for (int i = 0; i < STRING_COUNT; ++i, ++n) {
        const char* wide = stringRows[i].serverWide != nullptr ? *stringRows[i].serverWide : nullptr;
        strings_[i] = wide != nullptr ? wide : "";
        stanzas[n] = stringRows[i].stanza + suffix;
        items[n] = {CONFIG_TYPE_STRING_OR_NULL, stanzas[n].c_str(), stringRows[i].key, &loaded[i], 1, 1};
    }

    const std::string path = configFile();
    if (!path.empty() && !config_item_load(path.c_str(), items, n)) {
        for (char* text : loaded) std::free(text);
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA0306E, path.c_str());
        return QNFYT0166E;
    }
    if (ints_[MAX_JCT_READ] < kMaxJctReadFloor) {
        ints_[MAX_JCT_READ] = kMaxJctReadFloor;
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_warning, QNFWA0316W, "max-jct-read");
    }
    for (int i = 0; i < BOOL_COUNT; ++i) bools_[i] = boolValues[i] != 0 ? 1 : 0;
    for (int i = 0; i < STRING_COUNT; ++i) {
        if (loaded[i] != nullptr && loaded[i][0] != '\0') strings_[i] = loaded[i];
        std::free(loaded[i]);
    }
    uint32_t noBody = 0;
    const std::string& method = strings_[PING_METHOD];
    if (!HTTPRequest::verifyMethod(method.c_str(), HTTPRequest::HTTP_1_1, &noBody)) {
        KV_SVC_MSG_UTF8(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_warning, QNFCF0525W,
                        method.c_str());
        strings_[PING_METHOD] = "HEAD";
    }
    return 0;
}
