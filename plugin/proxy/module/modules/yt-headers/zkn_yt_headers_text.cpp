// The identity headers' shared texts.
#include "zkn_yt_headers_text.h"

#include <strings.h>
#include <string.h>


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

bool ZKNYTGroupsValue::add(const char* name, size_t length) {
    const char* text = m_out->getData();
    for (int i = 0; i < m_count; ++i) {
        const Span& s = span(i);
        if (static_cast<size_t>(s.length) == length && memcmp(text + s.offset, name, length) == 0) return true;
    }
    if (m_count > 0 && m_out->append(",", 1) == 0) return false;
    if (m_out->append("\"", 1) == 0) return false;
    const Span s{m_out->getLen(), static_cast<int>(length)};
    if (length > 0 && m_out->append(name, static_cast<int>(length)) == 0) return false;
    if (m_out->append("\"", 1) == 0) return false;
    if (m_count < kInline)
        m_inline[m_count] = s;
    else
        m_more.push_back(s);
    ++m_count;
    return true;
}

std::string zkn_yt_groups_value(const std::vector<std::string>& groups) {
    ZKNString out;
    ZKNYTGroupsValue value(&out);
    for (const std::string& g : groups) value.add(g.data(), g.size());
    return std::string(out.getData() != nullptr ? out.getData() : "", static_cast<size_t>(out.getLen() > 0 ? out.getLen() : 0));
}
