#include "DVWRVOXClient.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "DVWRVOXRequestSecurityToken.h"
#include "dvwsoap/DVWSOAPClusterMgr.h"
#include "dvwsoap/DVWSOAPHandleMgr.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "rvox/DVWRVOXTokenRsp.h"
#include "rvox/SecurityTokenService.h"
#include "rvox_names.h"
#include "rvox_trace.h"
#include "wds_msgs.h"
#include "webcore/dvw_marshal.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

constexpr int kOptional = 1;
constexpr int kLiteral = 2;

// The token-type aliases: the short name and the type it stands for.
struct Alias {
    const char* name;
    const char* type;
};
constexpr Alias g_tokenTypeAliases[] = {{"kerberos", DVW_RVOXSSO_KERBEROS_TOKEN_TYPE}};

// The first value of the key, or false when it has none.
bool loadKey(const dv_vuruz_config_interface_t* config, const char* stanza, const char* key, int flags,
             std::string* value) {
    if (config == nullptr || config->functions == nullptr || config->functions->load_entry == nullptr) return false;
    char** values = nullptr;
    const bool found = config->functions->load_entry(config->context, stanza, nullptr, key, &values, flags);
    const bool have = found && values != nullptr && values[0] != nullptr;
    if (have) *value = values[0];
    if (values != nullptr && config->functions->release_entry_data != nullptr)
        config->functions->release_entry_data(values);
    return have;
}

}  // namespace

unsigned long DVWRVOXClient::initialize(DVWSOAPClusterMgr* manager, const char* stanza,
                                        const dv_vuruz_config_interface_t* config) {
    const RvoxNames& n = dvw_rvoxsso_init_statics();
    struct Key {
        const DVWXMLString& name;
        int flags;
        std::string value;
    } keys[] = {{n.clusterNameKey, 0, {}},  {n.tokenTypeKey, kLiteral, {}}, {n.appliesToKey, 0, {}},
                {n.renewalWindowKey, 0, {}}, {n.serviceNameKey, kOptional, {}}, {n.preserveXmlTokenKey, 0, {}}};
    for (Key& key : keys) {
        if (loadKey(config, stanza, key.name.local(), key.flags, &key.value)) continue;
        if ((key.flags & kOptional) != 0) continue;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, stanza, key.name.local());
        return QNFDS0300E;
    }
    const std::string& clusterName = keys[0].value;
    std::string tokenType = keys[1].value;
    const std::string& appliesTo = keys[2].value;
    const std::string& window = keys[3].value;
    const std::string& serviceName = keys[4].value;
    const std::string& preserve = keys[5].value;

    for (const Alias& alias : g_tokenTypeAliases) {
        if (tokenType == alias.name) tokenType = alias.type;
    }
    tokenType_.setChars(tokenType.c_str());

    // The whole text is one base-10 number (an empty text is 0).
    errno = 0;
    char* end = nullptr;
    const long parsed = window.empty() ? 0 : std::strtol(window.c_str(), &end, 10);
    if (!window.empty() && (errno != 0 || end == window.c_str() || *end != '\0' || parsed < INT32_MIN ||
                            parsed > INT32_MAX)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA2058E, window.c_str(), n.renewalWindowKey.local(),
                   stanza);
        return QNFDS0300E;
    }
    renewalWindow_ = static_cast<int32_t>(parsed);

    int flag = 0;
    if (dvw_util_unmarshal_bool(preserve.c_str(), &flag) != 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA2023E, stanza, n.preserveXmlTokenKey.local(),
                   preserve.c_str());
        return QNFDS0300E;
    }
    preserveXmlToken_ = flag != 0;

    // The request template is cut at the count placeholder: a value that
    // holds it would cut it in the wrong place.
    const char* placeholder = n.countPlaceholder.local();
    const std::pair<const DVWXMLString*, const std::string*> templated[] = {
        {&n.tokenTypeKey, &tokenType}, {&n.appliesToKey, &appliesTo}, {&n.serviceNameKey, &serviceName}};
    for (const auto& [key, value] : templated) {
        if (value->find(placeholder) == std::string::npos) continue;
        KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA2023E, stanza, key->local(), value->c_str());
        return QNFDS0300E;
    }

    unsigned long status = request_.initialize(appliesTo.c_str(), serviceName.c_str(), n.issuer.local(),
                                               tokenType_.local());
    if (status != 0) return status;

    if (rvox_trace()->level() >= 9) {
        DVWSOAP_TRACE(rvox_trace(), 9, "Token client stanza [%s]\n", stanza);
        for (const Key& key : keys) DVWSOAP_TRACE(rvox_trace(), 9, "  %s = %s\n", key.name.local(), key.value.c_str());
    }

    return manager->addCluster(clusterName.c_str(), true, config, &cluster_);
}

unsigned long DVWRVOXClient::requestSecurityToken(const char* pac, dvw_rvoxsso_sec_token_t* tokens, int count) {
    for (int i = 0; i < count; ++i) tokens[i] = {nullptr, 0};
    DVWRVOXTokenReq::Request content;
    unsigned long status = request_.formatRequest(count, &content);
    if (status != 0) return status;

    DVWRVOXRequestSecurityToken call(rvox_trace());
    DVWSOAPHandleMgr::HandleRef handle;
    bexsec_axiscpp::AnyType* response = nullptr;
    status = call.execute(cluster_, &handle, nullptr, pac, content.any(), &response);
    if (status == 0 && response == nullptr) {
        KV_SVC_MSG(dvdsess_svc_handle, wds_s_stsclient, svc_c_sev_error, QNFDS0453E, "RequestSecurityTokenResponse");
        status = QNFDS0454E;
    } else if (status == 0) {
        DVWRVOXTokenRsp reader(preserveXmlToken_, response);
        for (int i = 0; i < count; ++i) {
            if (!reader.parseNext()) break;
            tokens[i].token = reader.takeToken();
            tokens[i].expires = reader.expiry();
        }
    }
    bexsec_axiscpp::freeAnyType(response);
    handle.release();

    DVWSOAP_TRACE(rvox_trace(), 8, "Token request status: 0x%lx\n", status);
    if (rvox_trace()->level() >= 9) {
        const std::time_t now = std::time(nullptr);
        for (int i = 0; i < count; ++i) {
            char when[128] = "the token does not expire";
            if (tokens[i].expires != 0) {
                const std::time_t t = static_cast<std::time_t>(tokens[i].expires);
                std::tm local{};
                if (localtime_r(&t, &local) == nullptr || std::strftime(when, sizeof when, "\"%c\"", &local) == 0)
                    std::snprintf(when, sizeof when, "the expiry time is invalid");
            }
            DVWSOAP_TRACE(rvox_trace(), 9, "Token %d: expires %s (%lld, now %lld), token %s\n", i, when,
                          static_cast<long long>(tokens[i].expires), static_cast<long long>(now),
                          tokens[i].token != nullptr ? "present" : "absent");
        }
    }
    return status;
}
