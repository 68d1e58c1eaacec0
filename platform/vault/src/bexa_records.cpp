// The records of the credential maintenance calls: users, resource
// credentials and their authentication data.
#include <cstdlib>
#include <cstring>

#include "kv/bexa_rescreds_admin.h"

namespace {

void wipeAndFree(char* value, size_t length) {
    if (value == nullptr) return;
    volatile char* p = value;
    for (size_t i = 0; i < length; ++i) p[i] = '\0';
    std::free(value);
}

}  // namespace

extern "C" char* bexa_strdup(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

extern "C" int bexa_alloc_user(bexa_user_rec_t** user) {
    if (user == nullptr) return BEXA_RC_BAD_ARGUMENT;
    *user = static_cast<bexa_user_rec_t*>(std::calloc(1, sizeof(bexa_user_rec_t)));
    return *user != nullptr ? 0 : BEXA_RC_NO_MEMORY;
}

extern "C" void bexa_free_user(bexa_user_rec_t* user) {
    if (user == nullptr) return;
    std::free(user->name);
    std::free(user->domain);
    std::free(user);
}

extern "C" int bexa_alloc_authndata(bexa_authndata_t** data) {
    if (data == nullptr) return BEXA_RC_BAD_ARGUMENT;
    *data = static_cast<bexa_authndata_t*>(std::calloc(1, sizeof(bexa_authndata_t)));
    return *data != nullptr ? 0 : BEXA_RC_NO_MEMORY;
}

extern "C" void bexa_free_authndata(bexa_authndata_t* data) {
    if (data == nullptr) return;
    if (data->value != nullptr) wipeAndFree(data->value, std::strlen(data->value));
    std::free(data);
}

extern "C" int bexa_alloc_rescreds(bexa_rescreds_rec_t** cred) {
    if (cred == nullptr) return BEXA_RC_BAD_ARGUMENT;
    *cred = static_cast<bexa_rescreds_rec_t*>(std::calloc(1, sizeof(bexa_rescreds_rec_t)));
    return *cred != nullptr ? 0 : BEXA_RC_NO_MEMORY;
}

extern "C" void bexa_free_rescreds(bexa_rescreds_rec_t* cred) {
    if (cred == nullptr) return;
    std::free(cred->resource);
    std::free(cred->user_id);
    bexa_free_authndata(cred->authndata);
    std::free(cred);
}
