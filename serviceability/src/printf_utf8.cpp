// Printing of catalog messages whose text is taken in UTF-8: formatted with
// the two-step engine, converted to the local code page for the console,
// kept in UTF-8 for the string forms. The entry points are in
// printf_entry_points.cpp.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bas_msgs.h"
#include "kv/kv_msg.h"
#include "kv/kv_printf.h"
#include "kv/kv_svc.h"
#include "msg_internal.h"

namespace {

using kv_msg_detail::NoCancel;

constexpr size_t first_buffer = 8192;

// The UTF-8 text of code: catalog of the current locale, else built-in.
char* utf8_text(unsigned long code) {
    unsigned long st = 0;
    char* text = kv_msg_get_locale_cat_msg(code, zknsvc_get_locale_name(), "UTF8", 4, &st);
    if (text) return text;
    const char* builtin = kv_msg_get_default_msg(code, &st);
    return builtin ? strdup(builtin) : nullptr;
}

// Formats the UTF-8 text of code; false when there is no text or the
// format or memory fails.
bool format_utf8(unsigned long code, va_list ap, std::string& out) {
    char* text = utf8_text(code);
    if (!text) return false;
    bool ok = false;
    zkn_vsnprintf_ctx_t ctx;
    if (zkn_vsnprintf_parse(&ctx, zknsvc_get_utf8_code_page(), text, ap) == 0) {
        try {
            out.assign(first_buffer, '\0');
            int n = zkn_vsnprintf_render(&ctx, out.data(), out.size());
            if (n >= 0 && static_cast<size_t>(n) >= out.size()) {
                out.assign(static_cast<size_t>(n) + 1, '\0');
                n = zkn_vsnprintf_render(&ctx, out.data(), out.size());
            }
            if (n >= 0) {
                out.resize(static_cast<size_t>(n));
                ok = true;
            }
        } catch (const std::bad_alloc&) {
        }
        zkn_vsnprintf_done(&ctx);
    }
    free(text);
    return ok;
}

}  // namespace

namespace kv_msg_detail {

int print_utf8(FILE* stream, bool with_program, unsigned long code, va_list ap) {
    NoCancel no_cancel;
    std::string message;
    if (!format_utf8(code, ap, message)) return -1;
    if (message.empty()) return 0;
    size_t len = 0;
    char* local = nqe_cs_convert(zknsvc_get_utf8_code_page(), zknsvc_get_local_code_page(),
                                 message.data(), message.size(), &len, nullptr);
    if (!local) return -1;
    if (with_program) fprintf(stream, "%s:  ", kv_svc_get_progname());
    size_t written = fwrite(local, 1, len, stream);
    if (with_program) fputc('\n', stream);
    free(local);
    return static_cast<int>(written);
}

char* string_utf8(bool with_program, unsigned long code, va_list ap) {
    NoCancel no_cancel;
    std::string message;
    if (!format_utf8(code, ap, message)) return nullptr;
    if (with_program) {
        if (message.empty()) return nullptr;
        const char* prog = kv_svc_get_progname();
        try {
            message = std::string(prog ? prog : "") + ":  " + message;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return strdup(message.c_str());
}

}  // namespace kv_msg_detail
