// libtlsauthn, mechanism "ssl": the user of a client certificate's subject.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "kv/olq.h"
#include "webcore/authmech.h"
#include "webcore/dvw_utf8.h"
#include "xauthn/directmod.h"

namespace {

constexpr uint32_t kSubject = 616;
constexpr int kNoCommonName = 10;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "\XX" stands for the byte XX: one or two hexadecimal digits are read and
// the backslash with the two characters after it is consumed (what is left
// at the end of the text); a backslash before anything else stays.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size() || hexDigit(text[i + 1]) < 0) {
            out += text[i];
            continue;
        }
        int value = hexDigit(text[i + 1]);
        if (i + 2 < text.size() && hexDigit(text[i + 2]) >= 0) value = value * 16 + hexDigit(text[i + 2]);
        out += static_cast<char>(value);
        i += i + 2 < text.size() ? 2 : 1;
    }
    return out;
}

std::string trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return text.substr(a, b - a);
}

// The value of the subject's first RDN of type cn (attribute types compare
// without case; separators escaped with a backslash do not count). A value
// that holds an escaped comma names no user: nullopt, as without a cn.
std::optional<std::string> commonName(const std::string& subject) {
    size_t start = 0;
    while (start <= subject.size()) {
        // The next RDN ends at an unescaped "," (or "+" of a multi-valued RDN).
        size_t end = start;
        while (end < subject.size() && subject[end] != ',' && subject[end] != '+') end += subject[end] == '\\' ? 2 : 1;
        if (end > subject.size()) end = subject.size();
        const std::string rdn = subject.substr(start, end - start);
        const size_t eq = rdn.find('=');
        if (eq != std::string::npos && strcasecmp(trim(rdn.substr(0, eq)).c_str(), "cn") == 0) {
            const std::string value = trim(rdn.substr(eq + 1));
            const std::string plain = unescape(value);
            if (plain.find(',') != std::string::npos || value.empty()) return std::nullopt;
            return plain;
        }
        if (end >= subject.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

extern "C" {

int pam_sm_init(kv_pam_handle_t* handle, int, int, const char**) { return directmod_init(handle); }

int pam_sm_authenticate(kv_pam_handle_t* handle, int, int, const char**) {
    ytauthn_authn_info_t* info = nullptr;
    if (int r = directmod_mechanism(handle, "ssl", 0, &info); r != 0) return r;
    const auto* record = static_cast<const ytauthn_ssl_info_t*>(info->mech_info);
    const ytauthn_cert_element_t* element = nullptr;
    for (uint32_t i = 0; record != nullptr && record->elements != nullptr && i < record->count; ++i) {
        if (record->elements[i].type == kSubject && record->elements[i].data != nullptr) {
            element = &record->elements[i];
            break;
        }
    }
    if (element == nullptr) return set_pam_error(handle, 0x132120c9);
    const std::string raw(static_cast<const char*>(element->data), element->size);
    const std::string subject = unescape(raw);
    if (unsigned long st = authmech_check_tod_access2(info->domain, subject.c_str()); st != 0)
        return set_pam_error(handle, st);

    auto* identity = static_cast<yt_identity_t*>(std::calloc(1, sizeof(yt_identity_t)));
    if (identity == nullptr) return set_pam_error(handle, 0x1321206f);
    const bool adapter = olq_enabled() != 0;
    if (adapter) {
        const std::optional<std::string> cn = commonName(raw);
        if (!cn) {
            authmech_ident_cleanup(handle, identity, 0);
            return kNoCommonName;
        }
        identity->type = 2;
        identity->name = dvw_utf8_strtolower(cn->c_str());
    } else {
        identity->type = 1;
        identity->name = strdup(subject.c_str());
    }
    identity->mech_info = strdup("SSL Client Certificate");
    if (identity->name == nullptr || identity->mech_info == nullptr) {
        authmech_ident_cleanup(handle, identity, 0);
        return KV_PAM_BUF_ERR;
    }
    if (!adapter) {
        unsigned long status = 0;
        authmech_add_extcred_tags(subject.c_str(), &identity->attrs, &status);
        if (status != 0) return directmod_fail(handle, identity, status);
    }
    return directmod_attach_identity(handle, identity);
}

int pam_sm_chauthtok(kv_pam_handle_t* handle, int, int, const char**) { return directmod_unsupported(handle); }

}  // extern "C"
