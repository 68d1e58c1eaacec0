// The token function interface: creating and freeing the structures, coding
// them through a coder of their type, and reporting failures.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "webcore/cdsso.h"
#include "webcore/cdsso/TokenCoder.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

char* copy_or_empty(const char* text) { return strdup(text != nullptr ? text : ""); }

// Every created structure owns a list: the one given or a new empty one.
cdsso_attrlist* list_or_empty(cdsso_attrlist* list) {
    return list != nullptr ? list : plox_create_usr_attr_list();
}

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
    if (out == nullptr) return CDSSO_BAD_ARGUMENT;
    auto* t = static_cast<cdsso_authtok*>(std::calloc(1, sizeof(cdsso_authtok)));
    if (t == nullptr) return CDSSO_BAD_ARGUMENT;
    t->version = 1;
    t->reserved = 0;
    t->principal = copy_or_empty(principal);
    t->domain = copy_or_empty(domain);
    t->timestamp = std::time(nullptr);
    t->attributes = list_or_empty(attributes);
    if (t->principal == nullptr || t->domain == nullptr) {
        cdsso_authtok_free(&t);
        return CDSSO_BAD_ARGUMENT;
    }
    *out = t;
    return CDSSO_OK;
}

int cdsso_vft_create(const char* user, const char* domain, const char* community,
                     cdsso_attrlist* attributes, cdsso_vft** out) {
    if (out == nullptr) return CDSSO_BAD_ARGUMENT;
    auto* t = static_cast<cdsso_vft*>(std::calloc(1, sizeof(cdsso_vft)));
    if (t == nullptr) return CDSSO_BAD_ARGUMENT;
    t->status = 0;
    t->user = copy_or_empty(user);
    t->domain = copy_or_empty(domain);
    t->community = copy_or_empty(community);
    t->timestamp = std::time(nullptr);
    t->attributes = list_or_empty(attributes);
    if (t->user == nullptr || t->domain == nullptr || t->community == nullptr) {
        cdsso_vft_free(&t);
        return CDSSO_BAD_ARGUMENT;
    }
    *out = t;
    return CDSSO_OK;
}

int cdsso_vft_create_with_status(int32_t status, const char* domain, const char* community,
                                 cdsso_vft** out) {
    const int rc = cdsso_vft_create(nullptr, domain, community, nullptr, out);
    if (rc == CDSSO_OK) (*out)->status = status;
    return rc;
}

int cdsso_ecc_create(const char* host, const char* community, const char* vf_url,
                     cdsso_attrlist* attributes, cdsso_ecc** out) {
    if (out == nullptr) return CDSSO_BAD_ARGUMENT;
    auto* t = static_cast<cdsso_ecc*>(std::calloc(1, sizeof(cdsso_ecc)));
    if (t == nullptr) return CDSSO_BAD_ARGUMENT;
    t->host = copy_or_empty(host);
    t->community = copy_or_empty(community);
    t->vf_url = copy_or_empty(vf_url);
    t->timestamp = std::time(nullptr);
    t->attributes = list_or_empty(attributes);
    if (t->host == nullptr || t->community == nullptr || t->vf_url == nullptr) {
        cdsso_ecc_free(&t);
        return CDSSO_BAD_ARGUMENT;
    }
    *out = t;
    return CDSSO_OK;
}

int cdsso_authtok_free(cdsso_authtok** token) {
    if (token == nullptr || *token == nullptr) return CDSSO_BAD_ARGUMENT;
    cdsso_authtok* t = *token;
    std::free(t->principal);
    std::free(t->domain);
    plox_destroy_usr_attr_list(t->attributes);
    std::free(t);
    *token = nullptr;
    return CDSSO_OK;
}

int cdsso_vft_free(cdsso_vft** token) {
    if (token == nullptr || *token == nullptr) return CDSSO_BAD_ARGUMENT;
    cdsso_vft* t = *token;
    std::free(t->user);
    std::free(t->domain);
    std::free(t->community);
    plox_destroy_usr_attr_list(t->attributes);
    std::free(t);
    *token = nullptr;
    return CDSSO_OK;
}

int cdsso_ecc_free(cdsso_ecc** token) {
    if (token == nullptr || *token == nullptr) return CDSSO_BAD_ARGUMENT;
    cdsso_ecc* t = *token;
    std::free(t->host);
    std::free(t->community);
    std::free(t->vf_url);
    plox_destroy_usr_attr_list(t->attributes);
    std::free(t);
    *token = nullptr;
    return CDSSO_OK;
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
    if (structure == nullptr) return CDSSO_BAD_ARGUMENT;
    *structure = nullptr;
    std::unique_ptr<TokenCoder> coder(TokenCoder::create(type));
    if (!coder) return CDSSO_BAD_ARGUMENT;
    coder->setDecodeInfo(key_name, flags & CDSSO_FLAG_ENCRYPT, flags & CDSSO_FLAG_SIGN, local_code_page,
                         text, length);
    coder->decode();
    return token_status(coder->getDecodeResult(structure));
}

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
