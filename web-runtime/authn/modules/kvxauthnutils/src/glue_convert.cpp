// A request converted for a module that works in the local code page, and
// back: the conversion memory of the request, one text at a time, the
// mechanism record and the identity.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "glue_internal.h"
#include "zfc/ZLCString.h"

namespace kvxglue {
namespace {

constexpr const char* kMemory = "_PAM_YT_CONVERSION_MEMORY";

struct ConversionMemory {
    uint32_t capacity;
    uint32_t count;
    void** pointers;
};

void freeMemory(ConversionMemory* memory) {
    for (uint32_t i = 0; i < memory->count; ++i) std::free(memory->pointers[i]);
    std::free(memory->pointers);
    std::free(memory);
}

// Also run when the handle ends with memory still registered.
void memoryCleanup(kv_pam_handle_t*, void* data, int) {
    if (data != nullptr) freeMemory(static_cast<ConversionMemory*>(data));
}

bool remember(kv_pam_handle_t* handle, void* pointer) {
    const void* data = nullptr;
    ConversionMemory* memory = nullptr;
    if (kv_pam_get_data(handle, kMemory, &data) == KV_PAM_SUCCESS && data != nullptr) {
        memory = static_cast<ConversionMemory*>(const_cast<void*>(data));
    } else {
        memory = static_cast<ConversionMemory*>(std::calloc(1, sizeof(ConversionMemory)));
        if (memory == nullptr) return false;
        memory->capacity = 16;
        memory->pointers = static_cast<void**>(std::calloc(memory->capacity, sizeof(void*)));
        if (memory->pointers == nullptr || kv_pam_set_data(handle, kMemory, memory, memoryCleanup) != KV_PAM_SUCCESS) {
            std::free(memory->pointers);
            std::free(memory);
            return false;
        }
    }
    if (memory->count == memory->capacity) {
        auto* grown = static_cast<void**>(std::realloc(memory->pointers, 2 * memory->capacity * sizeof(void*)));
        if (grown == nullptr) return false;
        memory->pointers = grown;
        memory->capacity *= 2;
    }
    memory->pointers[memory->count++] = pointer;
    return true;
}

char* ownCopy(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// A converted text owned by the caller (not the conversion memory), or
// nullptr when it cannot be converted.
char* convertOwned(const char* text, bool toLocal) {
    if (text == nullptr) return nullptr;
    if (toLocal) {
        ZLCString_7_0_0 local{ZUTF8String_7_0_0(text)};
        return local.isValid() ? ownCopy(local.getChars()) : nullptr;
    }
    ZUTF8String_7_0_0 utf8 = ZLCString_7_0_0(text).toUTF8();
    if (utf8.view().empty() && *text != '\0') return nullptr;
    return ownCopy(std::string(utf8.view()));
}

// Replaces the identity on the handle by a converted one.
int convertIdentity(kv_pam_handle_t* handle, bool toLocal) {
    const void* data = nullptr;
    if (kv_pam_get_data(handle, YT_IDENT_INFO, &data) != KV_PAM_SUCCESS || data == nullptr) return 0;
    const auto* from = static_cast<const xauthn_identity*>(data);
    auto* to = static_cast<xauthn_identity*>(std::calloc(1, sizeof(xauthn_identity)));
    if (to == nullptr) return KV_PAM_BUF_ERR;
    to->type = from->type;
    bool ok = true;
    auto convert = [&](const char* text) -> char* {
        if (text == nullptr) return nullptr;
        char* out = convertOwned(text, toLocal);
        ok = ok && out != nullptr;
        return out;
    };
    to->name = convert(from->name);
    to->user_info = convert(from->user_info);
    to->mech_info = from->mech_info != nullptr ? strdup(from->mech_info) : nullptr;
    if (from->attrs.pairs != nullptr && from->attrs.count > 0) {
        to->attrs.pairs = static_cast<yt_ident_attr_t*>(std::calloc(from->attrs.count, sizeof(yt_ident_attr_t)));
        ok = ok && to->attrs.pairs != nullptr;
        if (to->attrs.pairs != nullptr) {
            to->attrs.count = from->attrs.count;
            for (uint32_t i = 0; i < from->attrs.count; ++i) {
                to->attrs.pairs[i].name = convert(from->attrs.pairs[i].name);
                to->attrs.pairs[i].value = convert(from->attrs.pairs[i].value);
            }
        }
    }
    if (!ok) {
        xauthn_glue_ident_cleanup(handle, to, 0);
        return KV_PAM_BUF_ERR;
    }
    // The framework releases the old identity through its cleanup.
    return kv_pam_set_data(handle, YT_IDENT_INFO, to, xauthn_glue_ident_cleanup);
}

}  // namespace
}  // namespace kvxglue

using namespace kvxglue;

extern "C" {

void* kvxglue_conv_alloc(kv_pam_handle_t* handle, size_t size) {
    void* out = std::calloc(1, size > 0 ? size : 1);
    if (out != nullptr && handle != nullptr && !remember(handle, out)) {
        std::free(out);
        return nullptr;
    }
    return out;
}

char* kvxglue_conv_strdup(kv_pam_handle_t* handle, const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    auto* out = static_cast<char*>(kvxglue_conv_alloc(handle, length + 1));
    if (out != nullptr) std::memcpy(out, text, length + 1);
    return out;
}

void kvxglue_conv_freeall(kv_pam_handle_t* handle) {
    const void* data = nullptr;
    if (kv_pam_get_data(handle, kMemory, &data) != KV_PAM_SUCCESS || data == nullptr) return;
    // Replacing the item runs its cleanup, which frees the memory.
    kv_pam_set_data(handle, kMemory, nullptr, nullptr);
}

char* utf82lcp(kv_pam_handle_t* handle, const char* text) {
    char* converted = convertOwned(text, true);
    char* out = kvxglue_conv_strdup(handle, converted);
    std::free(converted);
    return out;
}

char* lcp2utf8(kv_pam_handle_t* handle, const char* text) {
    char* converted = convertOwned(text, false);
    char* out = kvxglue_conv_strdup(handle, converted);
    std::free(converted);
    return out;
}

int kvxglue_convert_utf82lcp(kv_pam_handle_t* handle) {
    trace();
    unsigned long st = 0;
    std::unique_ptr<XauthnMech> mech = mechanismFor(handle, st);
    if (mech == nullptr) return kvxglue_ytauthn_to_pam_st(st);
    st = mech->convertAuthInfoToLCP(handle);
    if (st != 0) return kvxglue_ytauthn_to_pam_st(st);
    return convertIdentity(handle, true);
}

int kvxglue_convert_lcp2utf8(kv_pam_handle_t* handle) {
    unsigned long st = 0;
    std::unique_ptr<XauthnMech> mech = mechanismFor(handle, st);
    if (mech == nullptr) return kvxglue_ytauthn_to_pam_st(st);
    st = mech->restoreAuthInfoToUTF8(handle);
    if (st != 0) return kvxglue_ytauthn_to_pam_st(st);
    return convertIdentity(handle, false);
}

}  // extern "C"
