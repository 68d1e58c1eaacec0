// The token function interface: creating and freeing the structures, coding
// them through a coder of their type, and reporting failures.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <utility>

#include "webcore/cdsso.h"
#include "webcore/cdsso/TokenCoder.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// A new structure of type T: its texts copied (NULL becomes ""), the list
// taken over (NULL becomes a new empty list), stamped now. 2 when memory
// runs out (nothing is handed out then).
template <typename T>
int create(std::initializer_list<std::pair<char* T::*, const char*>> texts, cdsso_attrlist* attributes, T** out) {
    if (out == nullptr) return CDSSO_BAD_ARGUMENT;
    auto* t = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (t == nullptr) return CDSSO_BAD_ARGUMENT;
    t->timestamp = std::time(nullptr);
    t->attributes = attributes != nullptr ? attributes : plox_create_usr_attr_list();
    bool copied = true;
    for (const auto& [field, text] : texts) {
        t->*field = strdup(text != nullptr ? text : "");
        copied = copied && t->*field != nullptr;
    }
    if (!copied) {
        for (const auto& text : texts) std::free(t->*text.first);
        plox_destroy_usr_attr_list(t->attributes);
        std::free(t);
        return CDSSO_BAD_ARGUMENT;
    }
    *out = t;
    return CDSSO_OK;
}

// Frees the texts, the list and the structure, and clears the pointer.
template <typename T>
int release(std::initializer_list<char* T::*> texts, T** token) {
    if (token == nullptr || *token == nullptr) return CDSSO_BAD_ARGUMENT;
    T* t = *token;
    for (char* T::*field : texts) std::free(t->*field);
    plox_destroy_usr_attr_list(t->attributes);
    std::free(t);
    *token = nullptr;
    return CDSSO_OK;
}

// Set while the library loads, before any token can be read.
const time_t g_loaded = std::time(nullptr);

int token_status(int coderStatus) {
    switch (coderStatus) {
    case TokenCoder::OK: return CDSSO_OK;
    case TokenCoder::KEY_NOT_FOUND: return CDSSO_KEY_NOT_FOUND;
    case TokenCoder::ENCODE_FAILED: return CDSSO_ENCODE_FAILED;
    case TokenCoder::DECODE_FAILED: return CDSSO_DECODE_FAILED;
    case TokenCoder::ENCRYPT_FAILED: return CDSSO_ENCRYPT_FAILED;
    case TokenCoder::DECRYPT_FAILED: return CDSSO_DECRYPT_FAILED;
    case TokenCoder::SIGN_FAILED: return CDSSO_SIGN_FAILED;
    case TokenCoder::VERIFY_FAILED: return CDSSO_VERIFY_FAILED;
    case TokenCoder::PROTECTION_MISMATCH: return CDSSO_PROTECTION_MISMATCH;
    case TokenCoder::VERSION_MISMATCH: return CDSSO_VERSION_MISMATCH;
    default: return CDSSO_BAD_ARGUMENT;
    }
}

}  // namespace

extern "C" {

int cdsso_authtok_create(const char* principal, const char* domain, cdsso_attrlist* attributes,
                         cdsso_authtok** out) {
    const int rc = create<cdsso_authtok>({{&cdsso_authtok::principal, principal}, {&cdsso_authtok::domain, domain}},
                                         attributes, out);
    if (rc == CDSSO_OK) (*out)->version = 1;
    return rc;
}

int cdsso_vft_create(const char* user, const char* domain, const char* community,
                     cdsso_attrlist* attributes, cdsso_vft** out) {
    return create<cdsso_vft>(
        {{&cdsso_vft::user, user}, {&cdsso_vft::domain, domain}, {&cdsso_vft::community, community}}, attributes,
        out);
}

int cdsso_vft_create_with_status(int32_t status, const char* domain, const char* community,
                                 cdsso_vft** out) {
    const int rc = cdsso_vft_create(nullptr, domain, community, nullptr, out);
    if (rc == CDSSO_OK) (*out)->status = status;
    return rc;
}

int cdsso_ecc_create(const char* host, const char* community, const char* vf_url,
                     cdsso_attrlist* attributes, cdsso_ecc** out) {
    return create<cdsso_ecc>(
        {{&cdsso_ecc::host, host}, {&cdsso_ecc::community, community}, {&cdsso_ecc::vf_url, vf_url}}, attributes,
        out);
}

int cdsso_authtok_free(cdsso_authtok** token) {
    return release<cdsso_authtok>({&cdsso_authtok::principal, &cdsso_authtok::domain}, token);
}

int cdsso_vft_free(cdsso_vft** token) {
    return release<cdsso_vft>({&cdsso_vft::user, &cdsso_vft::domain, &cdsso_vft::community}, token);
}

int cdsso_ecc_free(cdsso_ecc** token) {
    return release<cdsso_ecc>({&cdsso_ecc::host, &cdsso_ecc::community, &cdsso_ecc::vf_url}, token);
}

void cdsso_free(void* block) { std::free(block); }

int cdsso_token_encode(int type, const char* key_name, int flags, const void* structure,
                       int local_code_page, char** text, size_t* length) {
    if (text == nullptr || length == nullptr) return CDSSO_BAD_ARGUMENT;
    *text = nullptr;
    *length = 0;
    std::unique_ptr<TokenCoder> coder(TokenCoder::create(type));
    if (!coder) return CDSSO_BAD_ARGUMENT;
    coder->setEncodeInfo(key_name, flags & CDSSO_FLAG_ENCRYPT, flags & CDSSO_FLAG_SIGN, local_code_page,
                         structure);
    coder->encode();
    return token_status(coder->getEncodeResult(text, length));
}

int cdsso_token_decode(int type, const char* key_name, int flags, const char* text, size_t length,
                       int local_code_page, void** structure) {
    return cdsso_token_decode_id(type, key_name, flags, text, length, local_code_page, structure, nullptr);
}

int cdsso_token_decode_id(int type, const char* key_name, int flags, const char* text, size_t length,
                          int local_code_page, void** structure, unsigned char id[CDSSO_TOKEN_ID_SIZE]) {
    if (structure == nullptr) return CDSSO_BAD_ARGUMENT;
    *structure = nullptr;
    std::unique_ptr<TokenCoder> coder(TokenCoder::create(type));
    if (!coder) return CDSSO_BAD_ARGUMENT;
    coder->setDecodeInfo(key_name, flags & CDSSO_FLAG_ENCRYPT, flags & CDSSO_FLAG_SIGN, local_code_page,
                         text, length);
    coder->decode();
    const unsigned char* identity = coder->sealedIdentity();
    const int status = token_status(coder->getDecodeResult(structure));
    if (status == CDSSO_OK && id != nullptr) std::memcpy(id, identity, CDSSO_TOKEN_ID_SIZE);
    return status;
}

time_t cdsso_process_start_time(void) { return g_loaded; }

void translate_token_error(int code, const char* description, unsigned long* status) {
    unsigned long message = QNFWA1981W;
    switch (code) {
    case CDSSO_ENCODE_FAILED:
    case CDSSO_ENCRYPT_FAILED:
    case CDSSO_SIGN_FAILED: message = QNFWA1976W; break;
    case CDSSO_DECODE_FAILED:
    case CDSSO_DECRYPT_FAILED:
    case CDSSO_VERIFY_FAILED: message = QNFWA1975W; break;
    case CDSSO_PROTECTION_MISMATCH: message = QNFWA1989W; break;
    default: break;
    }
    KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, message,
               description != nullptr ? description : "");
    if (status != nullptr) *status = message;
}

}  // extern "C"
