// The junction cookie script: HTML filters put it into the pages a junction
// returns, so that the browser remembers the junction it last used and
// names it on requests that lost their junction prefix.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "junctions/Junction.h"
#include "junctions/client_side_search.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

// The junction flags that choose the script's form.
constexpr uint32_t kScriptCookieUseFocus = 0x00100000u;
constexpr uint32_t kScriptCookieToSpec = 0x00400000u;

constexpr const char* kFocusForm =
    "<HTML>\n<BODY onfocus=\"document.cookie='%s=%s; path=/'\">\n</BODY>\n</HTML>\n";
constexpr const char* kToSpecLegacyForm =
    "<script type=\"text/javascript\">\n<!-- \ndocument.cookie = \"%s=%s; path=/\";\n//--> \n</script>\n";
constexpr const char* kToSpecForm =
    "<script type=\"text/javascript\">\n/*<![CDATA[*/ \ndocument.cookie = \"%s=%s; path=/\";\n/*]]>*/ \n</script>\n";
constexpr const char* kLegacyForm =
    "<SCRIPT language=\"JavaScript\">\n<!-- \ndocument.cookie = \"%s=%s; path=/\";\n//--> \n</SCRIPT>\n";
constexpr const char* kPlainForm =
    "<SCRIPT type=\"text/javascript\">\n/*<![CDATA[*/ \ndocument.cookie = \"%s=%s; path=/\";\n/*]]>*/ \n</SCRIPT>\n";

std::string serverHostName() {
    if (kxcfg.server_web_host_name != nullptr && kxcfg.server_web_host_name[0] != '\0') {
        return kxcfg.server_web_host_name;
    }
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace

std::string jct_cookie_name() {
    std::string name = "YT_JCT";
    if (kxcfg.script_filtering_hostname_junction_cookie) {
        const std::string host = serverHostName();
        if (!host.empty()) name += "_" + host;
    }
    return name;
}

bool jct_cookie_insert_cookie(int status) {
    switch (status) {
        case 301:
        case 302:
        case 304:
        case 401:
        case 403:
        case 404:
        case 405:
        case 500:
            return false;
        default:
            return true;
    }
}

unsigned long jct_cookie_get_script(Junction* junction, char** script) {
    *script = nullptr;
    if (junction == nullptr) return QNFWA1216E;
    const uint32_t flags = junction->flags();
    const bool legacy = kxcfg.junction_jct_use_legacy_javascript != 0;
    const char* form;
    if ((flags & kScriptCookieUseFocus) != 0) {
        form = kFocusForm;
    } else if ((flags & kScriptCookieToSpec) != 0) {
        form = legacy ? kToSpecLegacyForm : kToSpecForm;
    } else {
        form = legacy ? kLegacyForm : kPlainForm;
    }
    const std::string name = jct_cookie_name();
    const char* value = junction->cookieEncodedLocation().c_str();
    const int length = std::snprintf(nullptr, 0, form, name.c_str(), value);
    if (length < 0) return QNFWA0150E;
    auto* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (text == nullptr) return QNFWA0150E;
    std::snprintf(text, static_cast<std::size_t>(length) + 1, form, name.c_str(), value);
    *script = text;
    return 0;
}
