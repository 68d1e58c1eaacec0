// Messages in the language of a chosen locale, in UTF-8: the daemon answers
// each browser in its own language, whatever the process's locale is.
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "kv/kv_msg.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_printf.h"

namespace {

// Thread cancellation stays off while a text is held, so that a cancelled
// thread cannot leak it.
class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_old); }
    ~NoCancel() { pthread_setcancelstate(m_old, nullptr); }
    NoCancel(const NoCancel&) = delete;
    NoCancel& operator=(const NoCancel&) = delete;

private:
    int m_old = PTHREAD_CANCEL_ENABLE;
};

}  // namespace

extern "C" {

char* zknmsg_get_utf8_locale_msg(unsigned long id, const char* locale, int* must_free, unsigned long* status) {
    unsigned long st = 0;
    *must_free = 1;
    if (locale != nullptr && strcmp(locale, "C") != 0) {
        char* text = kv_msg_get_locale_cat_msg(id, locale, "UTF8", 1, &st);
        if (text != nullptr && st == 0) {
            if (status != nullptr) *status = 0;
            return text;
        }
        free(text);
    }
    // The built-in text belongs to the message table: never freed.
    const char* builtin = kv_msg_get_default_msg(id, &st);
    if (status != nullptr) *status = builtin != nullptr ? 0 : st;
    *must_free = 0;
    return const_cast<char*>(builtin);
}

char* zknmsg_utf8_locale_sprintf(unsigned long id, const char* locale, ...) {
    NoCancel no_cancel;
    int must_free = 0;
    char* format = zknmsg_get_utf8_locale_msg(id, locale, &must_free, nullptr);
    if (format == nullptr) return nullptr;
    va_list args;
    va_start(args, locale);
    va_list again;
    va_copy(again, args);
    char* result = nullptr;
    const int length = zkn_vsnprintf_utf8(nullptr, 0, format, args);
    if (length >= 0) {
        result = static_cast<char*>(malloc(static_cast<size_t>(length) + 2));
        if (result != nullptr && zkn_vsnprintf_utf8(result, static_cast<size_t>(length) + 2, format, again) < 0) {
            free(result);
            result = nullptr;
        }
    }
    va_end(again);
    va_end(args);
    if (must_free) zknmsg_free(format);
    return result;
}

}  // extern "C"
