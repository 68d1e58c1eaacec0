#include "TokenFields.h"

#include <string>

#include "ssotoken/sso_support.h"

namespace {

constexpr size_t kMaxName = 256;
constexpr size_t kMaxHost = 253;
constexpr size_t kMaxLabel = 63;

std::string_view view(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// Credential attribute names are identifiers ("tagvalue_dept",
// "AUTHENTICATION_LEVEL", "urn:...:role"): ASCII letters, digits and
// "-_.:/@".
bool attribute_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxName) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_' || c == '.' || c == ':' || c == '/' || c == '@';
        if (!allowed) return false;
    }
    return true;
}

// A host the configuration holds a key for (the key search reports one
// it does not find).
bool configured_host(const char* host, const sso_configuration& c) {
    std::string keyName;
    return token_host_name(view(host)) && cdsso_key_search(c.domainOrNull(), host, &keyName);
}

const char* invalid_attributes(const cdsso_attrlist* list) {
    if (list == nullptr) return nullptr;
    if (list->count < 0 || (list->count > 0 && list->items == nullptr)) return "attribute list";
    for (int32_t i = 0; i < list->count; ++i) {
        const cdsso_user_attr* a = list->items[i];
        if (a == nullptr || !attribute_name(view(a->name))) return "attribute name";
        if (a->count < 0 || (a->count > 0 && a->values == nullptr)) return "attribute value";
        for (int32_t v = 0; v < a->count; ++v)
            if (a->values[v] == nullptr || !token_text(a->values[v])) return "attribute value";
    }
    return nullptr;
}

}  // namespace

bool token_text(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) return false;
            ++i;
            continue;
        }
        // The sequence's length and the least code point it may spell
        // (shorter spellings are overlong and refused).
        size_t length = 0;
        char32_t point = 0, least = 0;
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2, point = c & 0x1f, least = 0x80;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3, point = c & 0x0f, least = 0x800;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4, point = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            point = point << 6 | (next & 0x3f);
        }
        if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
        if (point >= 0x80 && point <= 0x9f) return false;  // C1 controls
        i += length;
    }
    return true;
}

bool token_user_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxName && name.front() != ' ' && name.back() != ' ' && token_text(name);
}

bool token_host_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxHost) return false;
    size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed || ++label > kMaxLabel) return false;
    }
    return label != 0;
}

const char* authtok_invalid_field(const cdsso_authtok& t, const sso_configuration& c) {
    // Version 1 is the only one written. It lies in the first block of the
    // structure, whose bits follow any change to the cipher text before it.
    if (t.version != 1) return "version";
    if (!token_user_name(view(t.principal))) return "user name";
    if (!configured_host(t.domain, c)) return "host";
    return invalid_attributes(t.attributes);
}

const char* vft_invalid_field(const cdsso_vft& t, const sso_configuration& c) {
    if (!configured_host(t.domain, c)) return "host";
    if (!token_text(view(t.community))) return "e-community name";
    if (t.status != 0) return nullptr;
    if (!token_user_name(view(t.user))) return "user name";
    return invalid_attributes(t.attributes);
}
