// Splitting a request target into its decoded path and query, and joining
// them into the decoded whole URI.
#include <cstdlib>
#include <cstring>

#include "http/url_decode.h"
#include "http/url_settings.h"
#include "kv/kv_svc.h"
#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

void reportIllegal(unsigned long* status) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_error, QNFWA1115E);
    *status = QNFWA1060E;
}

}  // namespace

void finduri_path(const char* url, char** path, char** canonical, unsigned long* status) {
    *status = 0;
    char* canonicalPath = canon(url);
    char* decoded = canonicalPath != nullptr
                        ? uridecode(canonicalPath, url_coding_settings().utf8UrlSupport)
                        : nullptr;
    if (decoded == nullptr) {
        free(canonicalPath);
        reportIllegal(status);
        return;
    }
    *canonical = canonicalPath;
    *path = decoded;
}

void finduri_query(const char* query, char** decoded, unsigned long* status) {
    *status = 0;
    const UrlCodingSettings& settings = url_coding_settings();
    if (!settings.decodeQuery) return;
    char* result = uridecode(query, settings.utf8QstringSupport);
    if (result == nullptr) {
        // A query that only has to look like text is kept undecoded.
        if (!settings.validateQueryAsGa) reportIllegal(status);
        return;
    }
    *decoded = result;
}

void finduri_wholeuri(const char* path, const char* query, char** whole, unsigned long* status) {
    *status = 0;
    const std::size_t pathLength = strlen(path);
    const bool withQuery = query != nullptr && url_coding_settings().decodeQuery;
    const std::size_t queryLength = withQuery ? strlen(query) : 0;
    char* result = static_cast<char*>(xmalloc(pathLength + (withQuery ? queryLength + 1 : 0) + 1));
    memcpy(result, path, pathLength);
    char* end = result + pathLength;
    if (withQuery) {
        *end++ = '?';
        memcpy(end, query, queryLength);
        end += queryLength;
    }
    *end = '\0';
    *whole = result;
}

void finduri(char* url, char** whole, char** query, char** rawQuery, char** path,
             char** canonical, unsigned long* status) {
    *status = 0;
    URL_TRACE(4, "finduri in: [%s]", url);
    char* rawQueryText = strchr(url, '?');
    if (rawQueryText != nullptr) *rawQueryText++ = '\0';
    char* decodedPath = nullptr;
    char* canonicalPath = nullptr;
    finduri_path(url, &decodedPath, &canonicalPath, status);
    if (*status != 0) return;
    char* decodedQuery = nullptr;
    if (rawQueryText != nullptr) {
        finduri_query(rawQueryText, &decodedQuery, status);
        if (*status != 0) {
            free(decodedPath);
            free(canonicalPath);
            return;
        }
        *rawQuery = xstrdup(rawQueryText);
    }
    finduri_wholeuri(decodedPath, decodedQuery, whole, status);
    *path = decodedPath;
    *canonical = canonicalPath;
    if (decodedQuery != nullptr) *query = decodedQuery;
    URL_TRACE(4, "finduri out: [%s]", *whole);
}
