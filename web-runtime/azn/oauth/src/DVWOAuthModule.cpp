/*
 * Loads the [oauth-eas] settings, error pages and token-service cluster once, then decides
 * requests from them. A request passes from DVWOAuthData to the response cache and, on a miss,
 * through DVWOAuthRST, the service call and DVWOAuthRSTR; the outcome is the permission value plus
 * entries added to the caller's permission information. initialize() sets cluster_ last, because a
 * non-null cluster_ is what initialize(), shutdown() and initialized() take as the sign of a
 * running module. The 400, 401 and 502 pages go through constructResponse().
 */
#include "DVWOAuthModule.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DVWOAuthData.h"
#include "DVWOAuthRST.h"
#include "DVWOAuthRSTR.h"
#include "DVWOAuthSTSCall.h"
#include "dvwsoap/DVWSOAPCluster.h"
#include "dvwsoap/DVWSOAPHandleMgr.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "oauth_names.h"
#include "rvox/DVWRVOXPing.h"
#include "rvox/SecurityTokenService.h"
#include "webcore/dvw_marshal.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

DVWOAuthModule dvw_oauthmod;

namespace {

// The member ping of the token-service clusters, as the token client's.
using DVWOAuthPingCall = DVWRVOXPing;

// Static, because the cluster configuration is handed a pointer to the table that must outlast
// this call.
const kvw_config_interface_s* entryReaders() {
    static const kvw_config_interface_s table = {kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                                 kvw_release_stanza_data};
    return &table;
}

// Takes the first value and ignores further ones. When the key is absent, out keeps what it held,
// so optional keys stay empty.
bool firstValue(const char* configFile, const char* key, std::string* out) {
    char** values = nullptr;
    const bool found = kvw_load_entry(configFile, "oauth-eas", nullptr, key, &values, 0) && values != nullptr &&
                       values[0] != nullptr;
    if (found) *out = values[0];
    kvw_release_entry_data(values);
    return found;
}

// The permission information's list, made when there is none.
unsigned long permissionList(azn_attrlist_h_t* permissionInfo) {
    if (permissionInfo == nullptr) return kOAuthNoPermissionInfo;
    // A handle the library does not recognize counts as no list; a valid one is kept, and new
    // entries join it.
    if (!azn_util_handle_is_valid(*permissionInfo)) *permissionInfo = 0;
    if (*permissionInfo == 0) {
        const azn_status_t st = azn_attrlist_create(permissionInfo);
        if (st != 0) return azn_error_major(st);
    }
    return 0;
}

}  // namespace

bexsec_axiscpp::Stub* DVWOAuthServiceFactory::makeStub() { return new SecurityTokenService(); }

DVWSOAPCall* DVWOAuthServiceFactory::makePingCall(DVWSOAPClusterMember* member) {
    return new DVWOAuthPingCall(member, oauth_trace());
}

DVWSOAPCluster* DVWOAuthServiceFactory::makeCluster() { return new DVWSOAPCluster(); }

void DVWOAuthServiceFactory::SetSecure(bexsec_axiscpp::Stub* stub, const char* setting) {
    // The downcast holds because makeStub() creates SecurityTokenService objects; the two have to
    // change together.
    static_cast<SecurityTokenService*>(stub)->SetSecure(setting);
}

// shutdown() does nothing without a cluster, so the cache is stopped here as well, in case it was
// started through cache() alone. Stopping it twice does no harm.
DVWOAuthModule::~DVWOAuthModule() {
    shutdown();
    cache_.shutdown();
}

// The page moves into pages_ only after a full read, so a failure leaves the earlier page as it
// was. An empty file gives an empty page.
unsigned long DVWOAuthModule::loadResponseFile(const char* path, rsp_body_e kind) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, path, errno);
        return STZ_E_READ;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0761W, path, errno);
        close(fd);
        return STZ_E_READ;
    }
    std::string page;
    try {
        page.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
        close(fd);
        return QNFWA0150E;
    }
    size_t got = 0;
    // read() may deliver less than asked. An interrupted call is repeated; an error or early end
    // of file leaves got short, say 600 of 900 bytes, and the check below refuses the file.
    while (got < page.size()) {
        const ssize_t n = read(fd, page.data() + got, page.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // Saved first, since close() may change errno before the message uses it.
    const int readError = errno;
    close(fd);
    if (got != page.size()) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0769W, path, readError);
        return STZ_E_READ;
    }
    pages_[kind] = std::move(page);
    return 0;
}

unsigned long DVWOAuthModule::initialize(const char* configFile) {
    if (cluster_ != nullptr) return 0;
    // Values are picked by position further down: 0 is the realm, 1 to 3 the pages in the order of
    // rsp_body_e, 4 the cluster, 5 the policy flag, 6 to 9 the parameter names and defaults, 10
    // the cache size, 11 lws-encode. A key inserted in the middle shifts those after it.
    struct Key {
        const char* key;
        bool required;
        std::string value;
    } keys[] = {{"realm-name", true, {}},     {"bad-request-rsp-file", true, {}}, {"unauthorized-rsp-file", true, {}},
                {"bad-gateway-rsp-file", true, {}}, {"cluster-name", true, {}},    {"apply-zel-native-policy", true, {}},
                {"fed-id-param", false, {}},   {"default-fed-id", true, {}},       {"mode-param", false, {}},
                {"default-mode", true, {}},    {"cache-size", true, {}},           {"lws-encode", false, {}}};
    for (Key& k : keys) {
        if (firstValue(configFile, k.key, &k.value) || !k.required) continue;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, "oauth-eas", k.key);
        return kOAuthMissingKey;
    }
    if (oauth_trace()->level() >= 9) {
        DVWSOAP_TRACE(oauth_trace(), 9, "Stanza [oauth-eas]\n");
        for (const Key& k : keys) DVWSOAP_TRACE(oauth_trace(), 9, "  %s = %s\n", k.key, k.value.c_str());
    }
    for (int kind = kBadRequest; kind <= kBadGateway; ++kind) {
        // kBadGateway is 2 and so reads keys[3]. One failure drops the pages already loaded.
        const unsigned long status = loadResponseFile(keys[1 + kind].value.c_str(), static_cast<rsp_body_e>(kind));
        if (status != 0) {
            for (std::string& page : pages_) page.clear();
            return status;
        }
    }
    int flag = 0;
    unsigned long status = dvw_util_unmarshal_bool(keys[5].value.c_str(), &flag);
    if (status != 0) {
        oauth_reason("invalid value for 'apply-zel-native-policy'!");
        for (std::string& page : pages_) page.clear();
        return status;
    }
    // For a request the service authorizes, true yields AZN_C_INDIFFERENT and false
    // AZN_C_PERMITTED in authorize().
    applyNativePolicy_ = flag != 0;
    realm_ = keys[0].value;
    fedIdParam_ = keys[6].value;
    defaultFedId_ = keys[7].value;
    modeParam_ = keys[8].value;
    defaultMode_ = keys[9].value;
    // On unless the text is "false" in either letter case; an absent key therefore leaves it on.
    lwsEncode_ = strcasecmp(keys[11].value.c_str(), "false") != 0;

    status = clusterMgr_.initialize(this, oauth_trace());
    if (status != 0) return status;
    const dvw_soap_config_interface_t config = {entryReaders(), configFile};
    DVWSOAPCluster* cluster = nullptr;
    status = clusterMgr_.addCluster(keys[4].value.c_str(), true, &config, &cluster);
    if (status != 0) {
        clusterMgr_.shutdown();
        cluster_ = nullptr;
        for (std::string& page : pages_) page.clear();
        return status;
    }
    oauthChallenge_ = "WWW-Authenticate: OAuth realm=\"" + realm_ + "\"";
    bearerChallenge_ = "WWW-Authenticate: Bearer realm=\"" + realm_ + "\"";
    // A number as far as it reads; other text is not refused.
    const long size = std::strtol(keys[10].value.c_str(), nullptr, 10);
    // With "500x" the size is 500, with "abc" or "-5" it is 0. Set before the monitor thread
    // starts.
    cache_.setMaxSize(static_cast<uint32_t>(size > 0 ? size : 0));
    status = cache_.initialize();
    if (status != 0) {
        clusterMgr_.shutdown();
        for (std::string& page : pages_) page.clear();
        return status;
    }
    cluster_ = cluster;
    return 0;
}

// A second call finds cluster_ null and does nothing. No lock covers cluster_ or pages_, so
// requests must have left authorize() before this runs.
unsigned long DVWOAuthModule::shutdown() {
    if (cluster_ == nullptr) return 0;
    clusterMgr_.shutdown();
    cluster_ = nullptr;
    for (std::string& page : pages_) page.clear();
    // The monitor stops with the module rather than only at unload.
    cache_.shutdown();
    return 0;
}

// Returning 0 means the page was handed over, not that the request is permitted. codes and pages_
// are both indexed by kind, so kUnauthorized, 1, gives 401 and pages_[1]. After a failed addition
// the remaining ones are skipped.
unsigned long DVWOAuthModule::constructResponse(rsp_body_e kind, const std::string& challenge,
                                                azn_attrlist_h_t* permissionInfo) {
    unsigned long status = permissionList(permissionInfo);
    if (status != 0) return status;
    static const unsigned long codes[] = {400, 401, 502};
    azn_status_t st = azn_attrlist_add_entry_ulong(*permissionInfo, "HTTP_RESPONSE_CODE", codes[kind]);
    if (st == 0) st = azn_attrlist_add_entry(*permissionInfo, "HTTP_RESPONSE_BODY", pages_[kind].c_str());
    // A 502 reports trouble with the service, not with the client's credentials, so it carries no
    // challenge.
    if (st == 0 && kind != kBadGateway)
        st = azn_attrlist_add_entry(*permissionInfo, "HTTP_RESPONSE_HEADERS", challenge.c_str());
    if (st == 0) st = azn_attrlist_add_entry(*permissionInfo, "HTTP_RESPONSE_HEADERS", "content-type: text/html");
    return st != 0 ? azn_error_major(st) : 0;
}

// The permission starts as not permitted, so the early returns refuse without setting it again. A
// 0 result covers refusals and the request for the body as well as permits.
unsigned long DVWOAuthModule::authorize(azn_attrlist_h_t applicationContext, int* permission,
                                        azn_attrlist_h_t* permissionInfo) {
    *permission = AZN_C_NOT_PERMITTED;
    DVWOAuthData data(fedIdParam_, modeParam_, defaultFedId_, defaultMode_);
    const unsigned long loaded = data.loadData(applicationContext);
    const std::string_view mode = data.mode();
    // Matches a prefix in either letter case. The length is tested first because a string_view
    // need not end in a zero byte.
    const bool bearer = mode.size() >= 13 && strncasecmp(mode.data(), "oauth20bearer", 13) == 0;
    const std::string& challenge = bearer ? bearerChallenge_ : oauthChallenge_;
    if (loaded != 0 && loaded != kOAuthBadRequest) return loaded;

    if (loaded == 0 && data.bodyNeeded()) {
        const unsigned long status = permissionList(permissionInfo);
        if (status != 0) return status;
        const azn_status_t st = azn_attrlist_add_entry_using_code_sets(*permissionInfo, 1, azn_perminfo_rules_adi_request,
                                                                      1, "DVKX_pb_*");
        return st != 0 ? azn_error_major(st) : 0;
    }
    if (loaded != 0 || !data.validated()) return constructResponse(kBadRequest, challenge, permissionInfo);

    const std::string& token = data.value(DVWOAuthData::kAccessToken);
    // An OAuth 1.0 signature belongs to one request, so its answer is not reused; bearer answers
    // are kept under the token text.
    const bool cacheable = bearer && !token.empty();
    DVWRefPtr<DVWOAuthRSTR> answer;
    if (cacheable) answer = cache_.getRSTR(token);
    const bool fromCache = static_cast<bool>(answer);
    if (!fromCache) {
        DVWOAuthRST request;
        unsigned long status = request.formatRequest(data);
        if (status == kOAuthBadRequest) return constructResponse(kBadRequest, challenge, permissionInfo);
        if (status != 0) return status;
        DVWOAuthSTSCall call(oauth_trace());
        DVWSOAPHandleMgr::HandleRef handle;
        bexsec_axiscpp::AnyType* response = nullptr;
        status = call.execute(cluster_, &handle, nullptr, request.request(), &response);
        if (status != 0 || response == nullptr) {
            bexsec_axiscpp::freeAnyType(response);
            handle.release();
            return constructResponse(kBadGateway, challenge, permissionInfo);
        }
        answer = DVWRefPtr<DVWOAuthRSTR>(new DVWOAuthRSTR(lwsEncode_));
        const unsigned long parsed = answer->parse(response);
        // parse() has copied what it keeps, so the answer can be freed before the result is looked
        // at.
        bexsec_axiscpp::freeAnyType(response);
        handle.release();
        if (parsed != 0 || answer->failed()) return constructResponse(kBadGateway, challenge, permissionInfo);
    }
    // Returning here keeps refusals out of the cache, so the service is asked again next time.
    if (!answer->authorized()) {
        DVWSOAP_TRACE(oauth_trace(), 5, "OAuth authorization status: not permitted\n");
        return constructResponse(kUnauthorized, challenge, permissionInfo);
    }
    // An expiry of 0 means no lifetime was read from the answer, which then serves this request
    // only.
    if (cacheable && !fromCache && answer->expiry() != 0) cache_.putRSTR(token, answer);
    *permission = applyNativePolicy_ ? AZN_C_INDIFFERENT : AZN_C_PERMITTED;
    DVWSOAP_TRACE(oauth_trace(), 5, "OAuth authorization status: permitted\n");
    const unsigned long status = permissionList(permissionInfo);
    if (status != 0) return status;
    for (const std::string& header : answer->requestHeaders()) {
        const azn_status_t failed = azn_attrlist_add_entry(*permissionInfo, "HTTP_REQUEST_HEADERS", header.c_str());
        if (failed != 0) return azn_error_major(failed);
    }
    return 0;
}
