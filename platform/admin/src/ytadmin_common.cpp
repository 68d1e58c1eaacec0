#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ytadmin_internal.h"

namespace ytadmin_detail {

ytadmin_context* new_context(int kind) {
    auto* c = static_cast<ytadmin_context*>(std::calloc(1, sizeof(ytadmin_context)));
    if (c == nullptr) return nullptr;
    c->magic = kContextMagic;
    c->live = 1;
    c->kind = kind;
    return c;
}

void end_context(ytadmin_context* context) {
    if (context->password != nullptr) {
        volatile char* p = context->password;
        for (size_t i = 0; p[i] != '\0'; ++i) p[i] = 0;
    }
    for (char** field : {&context->user, &context->password, &context->domain, &context->store}) {
        std::free(*field);
        *field = nullptr;
    }
    context->live = 0;
}

bool usable(const ytadmin_context* context) {
    return context != nullptr && context->magic == kContextMagic && context->live;
}

ytadmin_response* make_response(unsigned long code, const std::string& text) {
    auto* r = static_cast<ytadmin_response*>(std::malloc(sizeof(ytadmin_response) + text.size()));
    if (r == nullptr) return nullptr;
    r->ok = 0;
    r->count = 1;
    r->code = code;
    r->reason = 0;
    std::memcpy(r->text, text.c_str(), text.size() + 1);
    return r;
}

int fail(ytadmin_response** response, unsigned long code, const std::string& text) {
    if (response != nullptr) *response = make_response(code, text);
    return 0;
}

int fail_reason(ytadmin_response** response, unsigned long code, unsigned long reason, const std::string& text) {
    if (response != nullptr) {
        *response = make_response(code, text);
        if (*response != nullptr) (*response)->reason = reason;
    }
    return 0;
}

int give_texts(const std::vector<std::string>& texts, unsigned long* count, char*** out) {
    if (count == nullptr || out == nullptr) return 1;
    *count = 0;
    *out = nullptr;
    if (texts.empty()) return 1;
    auto** array = static_cast<char**>(std::calloc(texts.size() + 1, sizeof(char*)));
    if (array == nullptr) return 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        array[i] = strdup(texts[i].c_str());
        if (array[i] == nullptr) {
            for (size_t j = 0; j < i; ++j) std::free(array[j]);
            std::free(array);
            return 0;
        }
    }
    *out = array;
    *count = texts.size();
    return 1;
}

int succeed(ytadmin_response** response) {
    if (response != nullptr) *response = nullptr;
    return 1;
}

}  // namespace ytadmin_detail

extern "C" {

int ytadmin_response_getok(const ytadmin_response* response) { return response == nullptr || response->ok; }

unsigned long ytadmin_response_getcount(const ytadmin_response* response) {
    return response == nullptr ? 0 : response->count;
}

unsigned long ytadmin_response_getcode(const ytadmin_response* response, unsigned long index) {
    return response == nullptr || index >= response->count ? 0 : response->code;
}

const char* ytadmin_response_getmessage(const ytadmin_response* response, unsigned long index) {
    return response == nullptr || index >= response->count ? nullptr : response->text;
}

void ytadmin_free(void* block) { std::free(block); }

}  // extern "C"
