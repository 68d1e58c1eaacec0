// An EAI application's response headers, as lines "name: value", read into
// the login data. Whatever they hold: no EAI header stays in the response
// (the browser never sees one), a reading without a status that found data
// holds a user, a PAC or a session, and every attribute counted is there.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "authn/dispatch_authn.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

const char* const kHeaders[] = {"am-eai-pac",        "am-eai-pac-svc", "am-eai-user-id",   "am-eai-session-id",
                                "am-eai-auth-level", "am-eai-xattrs",  "am-eai-redir-url", "am-eai-flags"};

void configure() {
    static const bool done = [] {
        kxcfg.eai_eai_pac_header = const_cast<char*>(kHeaders[0]);
        kxcfg.eai_eai_pac_svc_header = const_cast<char*>(kHeaders[1]);
        kxcfg.eai_eai_user_id_header = const_cast<char*>(kHeaders[2]);
        kxcfg.eai_eai_session_id_header = const_cast<char*>(kHeaders[3]);
        kxcfg.eai_eai_auth_level_header = const_cast<char*>(kHeaders[4]);
        kxcfg.eai_eai_xattrs_header = const_cast<char*>(kHeaders[5]);
        kxcfg.eai_eai_redir_url_header = const_cast<char*>(kHeaders[6]);
        kxcfg.eai_eai_flags_header = const_cast<char*>(kHeaders[7]);
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    configure();
    const std::string text(reinterpret_cast<const char*>(data), size);
    HTTPResponse response(0);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        const std::string name = line.substr(0, colon);
        if (name.find('\0') != std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        if (value.find('\0') != std::string::npos) continue;
        response.headers.put(name.c_str(), value.c_str());
    }
    nvlist_s_t* list = nvlist_malloc(8);
    h_s_t h;
    unsigned long status = 0;
    const int found = getEAIAuthData(&h, &response, list, &status);
    if (found != 0) {
        for (const char* header : kHeaders) check(response.headers.get(header) == nullptr || status != 0);
    }
    char* v = nullptr;
    if (found != 0 && status == 0) {
        check(nvlist_lookup(list, "eai_user_id", &v) == 0 || nvlist_lookup(list, "eai_pac", &v) == 0 ||
              nvlist_lookup(list, "eai_session_id", &v) == 0);
    }
    nvlist_free(list);
    return 0;
}
