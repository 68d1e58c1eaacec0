#include "webcore/dvw_utf8.h"

#include <errno.h>
#include <locale.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>

#include <string>

#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

nqe_cs_t* g_utf8_cs = nullptr;
pthread_key_t g_local_key;
// The local code-set name, read once: threads must agree on it even if
// someone changes the locale later.
char g_local_cs_name[32];
pthread_once_t g_once = PTHREAD_ONCE_INIT;

[[noreturn]] void fatal_305(const char* routine, const char* what, long err) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0305E,
               routine, what, err);
    exit(1);  // in case the serviceability layer did not end the process
}

void lkey_destructor(void* cs) {
    nqe_cs_free(static_cast<nqe_cs_t*>(cs));
}

void lcheck_init() {
    g_utf8_cs = nqe_cs_new("UTF8");
    if (g_utf8_cs == nullptr) fatal_305("nqe_cs_new", "UTF8", -1);
    if (int rc = pthread_key_create(&g_local_key, lkey_destructor); rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0467E, rc);
        exit(1);
    }
    if (nqe_os_cs_nam(g_local_cs_name, sizeof g_local_cs_name) != 0 || g_local_cs_name[0] == '\0')
        strcpy(g_local_cs_name, "ANSI_X3.4-1968");
}

void ensure_init() {
    pthread_once(&g_once, lcheck_init);
}

enum class Direction { kToUtf8, kFromUtf8 };

char* local_utf8_convert(Direction dir, const char* text, size_t length, size_t* substitutions) {
    if (substitutions) *substitutions = 0;
    if (length == 0) return static_cast<char*>(xcalloc(1, 1));
    if (text == nullptr) return nullptr;
    nqe_cs_t* local = dvw_utf8_get_local_cs();
    nqe_cs_t* utf8 = dvw_utf8_get_utf8_cs();
    size_t subs = 0;
    char* out = dir == Direction::kToUtf8
                    ? nqe_cs_convert(local, utf8, text, length, nullptr, &subs)
                    : nqe_cs_convert(utf8, local, text, length, nullptr, &subs);
    if (substitutions) *substitutions = subs;
    return out;
}

// Minimal UTF-8 decoding for case mapping: returns the code point and its
// length, or -1 with length 1 for a byte that starts no valid sequence.
long decode_utf8(const unsigned char* p, size_t* len) {
    unsigned c = p[0];
    int need;
    long cp;
    if (c < 0x80) {
        *len = 1;
        return c;
    } else if (c >= 0xc2 && c <= 0xdf) {
        need = 1;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        need = 2;
        cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        need = 3;
        cp = c & 0x07;
    } else {
        *len = 1;
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if ((p[i] & 0xc0) != 0x80) {
            *len = 1;
            return -1;
        }
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
    if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff)) {
        *len = 1;
        return -1;
    }
    *len = static_cast<size_t>(need) + 1;
    return cp;
}

void encode_utf8(long cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Case rules of Unicode, independent of the process's locale.
locale_t utf8_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

long lower(long cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    locale_t loc = utf8_locale();
    if (loc == static_cast<locale_t>(0)) return cp;
    return static_cast<long>(towlower_l(static_cast<wint_t>(cp), loc));
}

}  // namespace

extern "C" {

nqe_cs_t* dvw_utf8_get_utf8_cs(void) {
    ensure_init();
    return g_utf8_cs;
}

nqe_cs_t* dvw_utf8_get_local_cs(void) {
    ensure_init();
    auto* cs = static_cast<nqe_cs_t*>(pthread_getspecific(g_local_key));
    if (cs != nullptr) return cs;
    cs = nqe_cs_new(g_local_cs_name);
    if (cs == nullptr) fatal_305("nqe_cs_new", g_local_cs_name, -1);
    if (int rc = pthread_setspecific(g_local_key, cs); rc != 0) {
        nqe_cs_free(cs);
        fatal_305("pthread_setspecific", "lkey", rc);
    }
    return cs;
}

int dvw_utf8_vsprintf(char** out, const char* format, va_list args) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (format == nullptr) return -1;
    ensure_init();
    char small[256];
    va_list copy;
    va_copy(copy, args);
    int n = nqe_vsprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return -1;
    char* buf = static_cast<char*>(xmalloc(static_cast<size_t>(n) + 1));
    if (static_cast<size_t>(n) < sizeof small) {
        memcpy(buf, small, static_cast<size_t>(n) + 1);
    } else {
        va_copy(copy, args);
        int m = nqe_vsprintf(buf, static_cast<size_t>(n) + 1, format, copy);
        va_end(copy);
        if (m != n) {
            free(buf);
            return -1;
        }
    }
    *out = buf;
    return n;
}

int dvw_utf8_sprintf(char** out, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = dvw_utf8_vsprintf(out, format, ap);
    va_end(ap);
    return n;
}

char* dvw_utf8_strtolower(const char* text) {
    if (text == nullptr) return nullptr;
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        size_t len;
        long cp = decode_utf8(p, &len);
        if (cp < 0)
            out += static_cast<char>(*p);
        else
            encode_utf8(lower(cp), out);
        p += len;
    }
    return xstrdup(out.c_str());
}

int dvw_utf8_stricmp(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return -1;
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    for (;;) {
        if (*pa == '\0' || *pb == '\0') return (*pa != '\0') - (*pb != '\0');
        size_t la, lb;
        long ca = decode_utf8(pa, &la);
        long cb = decode_utf8(pb, &lb);
        // An invalid byte compares by its value, placed above all characters.
        ca = ca < 0 ? 0x110000 + *pa : lower(ca);
        cb = cb < 0 ? 0x110000 + *pb : lower(cb);
        if (ca != cb) return ca < cb ? -1 : 1;
        pa += la;
        pb += lb;
    }
}

char* dvw_local_to_utf8(const char* text, size_t length) {
    return local_utf8_convert(Direction::kToUtf8, text, length, nullptr);
}

char* dvw_utf8_to_local(const char* text, size_t length) {
    return local_utf8_convert(Direction::kFromUtf8, text, length, nullptr);
}

char* dvw_utf8_to_local_check_valid(const char* text, size_t length) {
    size_t subs = 0;
    char* out = local_utf8_convert(Direction::kFromUtf8, text, length, &subs);
    if (out != nullptr && subs != 0) {
        free(out);
        return nullptr;
    }
    return out;
}

}  // extern "C"
