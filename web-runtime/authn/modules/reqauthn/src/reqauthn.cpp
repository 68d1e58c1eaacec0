// libreqauthn, mechanism "http-request": the user named by the base64
// value of an "entrust-client" HTTP header.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "nqe/nqe.h"
#include "webcore/authmech.h"
#include "webcore/dvw_base64.h"
#include "xauthn/directmod.h"

namespace {

constexpr const char* kHeader = "entrust-client";
// The process's local code set, read once at initialisation.
char localCodeSet[33] = "";

// Standard base64 only: the alphabet, "=" padding at the end, nothing else.
bool validBase64(const char* text) {
    const size_t length = std::strlen(text);
    size_t data = length;
    while (data > 0 && text[data - 1] == '=') --data;
    if (length - data > 2 || data == 0) return false;
    for (size_t i = 0; i < data; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return false;
    }
    return length % 4 == 0 || length == data;
}

}  // namespace

extern "C" {

void http_request_initialize(void) {
    if (nqe_os_cs_nam(localCodeSet, sizeof localCodeSet) != 0) localCodeSet[0] = '\0';
}

// The identity of the request's header; a status other than 0 leaves none.
void http_request_authenticate(int convert, const ytauthn_http_info_t* record, uint32_t ipv4,
                               yt_identity_t** identity, unsigned long* status) {
    (void)ipv4;
    *identity = nullptr;
    *status = 0x132120c9;
    const char* value = nullptr;
    for (uint32_t i = 0; record != nullptr && record->pairs != nullptr && i < record->count; ++i) {
        if (record->pairs[i].name != nullptr && strcasecmp(record->pairs[i].name, kHeader) == 0) {
            value = record->pairs[i].value;
            break;
        }
    }
    if (value == nullptr || *value == '\0' || !validBase64(value)) return;
    unsigned char* decoded = nullptr;
    size_t length = 0;
    base64_std_decode(value, std::strlen(value), &decoded, &length);
    if (decoded == nullptr || length == 0) {
        std::free(decoded);
        return;
    }
    std::string name(reinterpret_cast<const char*>(decoded), length);
    std::free(decoded);
    if (name.find('\0') != std::string::npos) return;  // no name holds a NUL
    if (convert != 0) {
        nqe_cs_t* from = nqe_cs_new(localCodeSet[0] != '\0' ? localCodeSet : "ASCII");
        nqe_cs_t* to = nqe_cs_new("UTF8");
        size_t outLength = 0;
        char* utf8 = from != nullptr && to != nullptr
                         ? nqe_cs_convert(from, to, name.data(), name.size(), &outLength, nullptr)
                         : nullptr;
        nqe_cs_free(from);
        nqe_cs_free(to);
        if (utf8 == nullptr) {
            *status = 0x1321206f;
            return;
        }
        name.assign(utf8, outLength);
        std::free(utf8);
    }
    auto* made = static_cast<yt_identity_t*>(std::calloc(1, sizeof(yt_identity_t)));
    if (made == nullptr || (made->name = strdup(name.c_str())) == nullptr ||
        (made->mech_info = strdup("entrust authentication")) == nullptr) {
        authmech_ident_cleanup(nullptr, made, 0);
        *status = 0x1321206f;
        return;
    }
    made->type = 1;
    *identity = made;
    *status = 0;
}

int pam_sm_init(kv_pam_handle_t* handle, int, int, const char**) {
    const int answer = directmod_init(handle);
    if (answer == 0) http_request_initialize();
    return answer;
}

int pam_sm_authenticate(kv_pam_handle_t* handle, int, int argc, const char** argv) {
    ytauthn_authn_info_t* info = nullptr;
    if (int r = directmod_mechanism(handle, "http-request", 0, &info); r != 0) return r;
    const bool convert = !(argc > 0 && argv[0] != nullptr && std::strcmp(argv[0], "utf8") == 0);
    yt_identity_t* identity = nullptr;
    unsigned long status = 0;
    http_request_authenticate(convert ? 1 : 0, static_cast<const ytauthn_http_info_t*>(info->mech_info), info->ipaddr,
                              &identity, &status);
    return status != 0 ? directmod_fail(handle, identity, status) : directmod_attach_identity(handle, identity);
}

int pam_sm_chauthtok(kv_pam_handle_t* handle, int, int, const char**) { return directmod_unsupported(handle); }

}  // extern "C"
