#include "junctions/sso/FssoFormInput.h"

#include <cstdlib>
#include <cstring>

#include "http/uri_encode.h"
#include "http/url_decode.h"

char* FssoFormInput::convert2UTF8(const std::string& text) const {
    const bool urlEncoded = (encodingFlags_ & ENC_URLENCODED) != 0;
    const bool utf8 = (encodingFlags_ & ENC_UTF8) != 0;
    if (urlEncoded && utf8) return uridecode_utf8(text.c_str());
    if (urlEncoded) return uridecode_full(text.c_str(), 0, 0, 0, nullptr);
    if (utf8) return strdup(text.c_str());
    return local_to_utf8(text.c_str(), text.size());
}

char* FssoFormInput::convert2transport(const std::string& text) const {
    const bool urlEncoded = (encodingFlags_ & ENC_URLENCODED) != 0;
    const bool utf8 = (encodingFlags_ & ENC_UTF8) != 0;
    // Already UTF-8 and encoded: this is transport text as it stands.
    if (urlEncoded && utf8) return strdup(text.c_str());
    char* decoded = nullptr;
    const char* current = text.c_str();
    if (urlEncoded) {
        decoded = uridecode_full(current, 0, 0, 0, nullptr);
        if (decoded == nullptr) return nullptr;
        current = decoded;
    }
    char* converted = nullptr;
    if (!utf8) {
        converted = local_to_utf8(current, std::strlen(current));
        if (converted == nullptr) {
            std::free(decoded);
            return nullptr;
        }
        current = converted;
    }
    char* encoded = uri_encode_form_arg(current);
    std::free(converted);
    std::free(decoded);
    return encoded;
}
