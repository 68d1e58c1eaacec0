// The identity headers' shared texts.
#include "zkn_yt_headers_text.h"

#include <strings.h>
#include <string.h>

#include <algorithm>

namespace {

const char* const kNames[zkn_yt_types] = {"all",     "yt-user",          "yt-user-l",
                                          "yt-creds", "yt-groups",        "yt-remote-address",
                                          "yt-remote-address-ipv6", "server-name"};

}  // namespace

const char* zkn_yt_header_name(int type) { return type >= 0 && type < zkn_yt_types ? kNames[type] : nullptr; }

int zkn_yt_generate_type(const std::string& word) {
    for (int type = 0; type < zkn_yt_types; ++type)
        if (strcasecmp(word.c_str(), kNames[type]) == 0) return type;
    return -1;
}

int zkn_yt_accept_type(const std::string& word) {
    const int type = zkn_yt_generate_type(word);
    return type == zkn_yt_groups || type == zkn_yt_server_name ? -1 : type;
}

void zkn_yt_session_key(const ZKNStringRefT<char>& value, const char* headerName, std::string* out) {
    out->assign(value.getData() != nullptr ? value.getData() : "",
                static_cast<size_t>(value.getLen() > 0 ? value.getLen() : 0));
    out->push_back(':');
    out->append(headerName);
}

bool zkn_yt_creds_certificate(const ZKNStringRefT<char>& value, ZKNStringRefT<char>* certificate) {
    const char* text = value.getData();
    const int length = value.getLen();
    if (text == nullptr || length <= 0) return false;
    const void* comma = memchr(text, ',', static_cast<size_t>(length));
    if (comma == nullptr) return false;
    const int after = static_cast<int>(static_cast<const char*>(comma) - text) + 1;
    if (after >= length) return false;
    certificate->set(text + after, length - after);
    return true;
}

std::string zkn_yt_groups_value(const std::vector<std::string>& groups) {
    std::vector<std::string> seen;
    std::string out;
    for (const std::string& g : groups) {
        if (std::find(seen.begin(), seen.end(), g) != seen.end()) continue;
        seen.push_back(g);
        if (!out.empty()) out += ',';
        out += '"' + g + '"';
    }
    return out;
}
