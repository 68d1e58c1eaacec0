// The texts of the identity headers that both directions share: the header
// types and names, the session key of an accepted header, the certificate a
// "yt-creds" value carries, and the "yt-groups" value.
#ifndef ZKN_YT_HEADERS_TEXT_H
#define ZKN_YT_HEADERS_TEXT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zkn/zkn_string.h"
#include "zkn/zkn_strings.h"

/* Header types: 0 "all", 1 "yt-user", 2 "yt-user-l", 3 "yt-creds",
 * 4 "yt-groups", 5 "yt-remote-address", 6 "yt-remote-address-ipv6",
 * 7 "server-name" (the configurable server-name header). */
enum zkn_yt_header_type_e {
    zkn_yt_all = 0,
    zkn_yt_user = 1,
    zkn_yt_user_l = 2,
    zkn_yt_creds = 3,
    zkn_yt_groups = 4,
    zkn_yt_remote_address = 5,
    zkn_yt_remote_address_ipv6 = 6,
    zkn_yt_server_name = 7,
    zkn_yt_types = 8
};

/* The name of a type (the keyword for 0 and 7). */
const char* zkn_yt_header_name(int type);
/* The type a configuration word names (letter case ignored), or -1; only
 * the types the list offers (accept: 1, 2, 3, 5, 6 and "all"; generate:
 * all eight). */
int zkn_yt_accept_type(const std::string& word);
int zkn_yt_generate_type(const std::string& word);

/* The session key and data text of an accepted header: the value, ":" and
 * the header name. */
void zkn_yt_session_key(const ZKNStringRefT<char>& value, const char* headerName, std::string* out);
/* The certificate of a "yt-creds" value: everything after its first comma
 * (a leading blank included); false without a comma or with nothing after
 * it. */
bool zkn_yt_creds_certificate(const ZKNStringRefT<char>& value, ZKNStringRefT<char>* certificate);
/* Each name once, in order of first appearance, in double quotes, joined
 * by ",". */
std::string zkn_yt_groups_value(const std::vector<std::string>& groups);

/* The same value built one name at a time into a string of the caller's
 * (the request's arena): the names' places in it are remembered, so a
 * repeat is found without copying the names. */
class ZKNYTGroupsValue {
public:
    explicit ZKNYTGroupsValue(ZKNString* out) : m_out(out) {}
    /* False when memory ran out (the value is then incomplete). */
    bool add(const char* name, size_t length);
    int count() const { return m_count; }

private:
    struct Span {
        int offset;
        int length;
    };
    static constexpr int kInline = 32;
    const Span& span(int i) const { return i < kInline ? m_inline[i] : m_more[static_cast<size_t>(i - kInline)]; }

    ZKNString* m_out;
    int m_count = 0;
    Span m_inline[kInline];
    std::vector<Span> m_more;
};

#endif
