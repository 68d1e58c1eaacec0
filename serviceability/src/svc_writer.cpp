// The message and debug writers: build one record per call and hand it to
// every route of its severity or of the handle.
#include <stdlib.h>
#include <string.h>

#include "kv/kv_msg.h"
#include "kv/zkn_svc_support.h"
#include "svc_internal.h"

namespace kvsvc {

// The first look-up of the thread's code sets may itself log (a code set
// that cannot be made); done before the mutex is taken, such a message is an
// ordinary nested write instead of a deadlock.
void prepare_code_sets() {
    // The results are ignored on purpose; the calls are made for their first-use effect, since
    // formatting under the mutex asks for the same code sets again.
    zknsvc_get_local_code_page();
    zknsvc_get_utf8_code_page();
}

namespace {

// Returns a pointer into the caller's string, not a copy: "src/a/b.c" gives "b.c". Message records
// use this short form, while debug records keep the path as passed.
const char* base_name(const char* file) {
    if (file == nullptr) return "?";
    const char* slash = strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

// UTF-8 writers take the catalog text in UTF-8, else the built-in text; a
// code that neither holds leaves the record without text.
char* utf8_text(unsigned long code) {
    unsigned long status = 0;
    char* text = kv_msg_get_locale_cat_msg(code, nullptr, "UTF8", 4, &status);
    if (text != nullptr) return text;
    const char* builtin = kv_msg_get_default_msg(code, &status);
    // The built-in text is duplicated so that the caller can free the result whichever source it
    // came from.
    return builtin != nullptr ? strdup(builtin) : nullptr;
}

// Handles one message from look-up to exit action. The mutex is held from before the look-up until
// all output is done, so routes, lists and the filter are used by one thread at a time.
void write_message(kv_svc_handle_t handle, bool utf8, const char* file, int line,
                   const char* argtypes, unsigned int index, unsigned int attributes,
                   unsigned long code, va_list* args) {
    if (handle == nullptr) return;
    prepare_code_sets();
    SvcLock lock;
    unsigned long status = 0;
    char* text = utf8 ? utf8_text(code) : kv_msg_get_msg(code, &status);
    Emission e;
    init_record(e, handle, argtypes, index, attributes, code, text, base_name(file), line, utf8);
    e.args = args;

    if (handle->filter != nullptr) {
        va_list copy;
        va_copy(copy, *args);
        // The filter gets its own copy of the inserts, since reading them would leave nothing for
        // the formatting. A result of 0 ends the call here, ahead of the routes, the stderr copy
        // and the abort or exit actions.
        unsigned char keep = handle->filter(&e.rec, copy);
        va_end(copy);
        if (keep == 0) {
            free(text);
            return;
        }
    }
    // This flag skips only the routes; a message that also carries the stderr flag is still
    // printed below.
    if ((attributes & svc_c_action_noroute) == 0) {
        if (e.is_debug()) {
            if (handle->filled || fill_handle_locked(handle)) walk_list(handle->debug_routes, e);
        } else {
            int mode = 0;
            bool routes = true;
            // Only messages are saved, not debug records. Mode 0 ends the call once the copy is
            // kept; mode 1 goes on to the routes as well.
            if (msgsave_active(&mode)) {
                msgsave_add(e);
                routes = mode != 0;
            }
            if (!routes) {
                free(text);
                return;
            }
            int sev = severity_index(attributes);
            // An index of -1 means the attributes name none of the known severities, and the
            // message then goes to no route.
            if (sev >= 0) {
                // A severity list is filled when its first message arrives, under the mutex
                // already held.
                if (severity_list(sev).empty()) fill_severity_locked(sev);
                walk_list(severity_list(sev), e);
            }
        }
    }
    if (attributes & svc_c_action_stderr) {
        std::string out;
        // The prolog ends in a newline, so the body starts on its own line. With the brief flag
        // only the body is printed.
        if ((attributes & svc_c_action_brief) == 0) out = text_prolog(e, '\n');
        std::string body;
        if (body_text(e, false, body)) out += body;
        out += '\n';
        write_locked_stream(stderr, out);
    }
    // The record points at this text, so it may be freed only after the last output.
    free(text);
    // The mutex goes before the process does, so that exit handlers which
    // log do not wait on it for ever.
    lock.unlock();
    // If several of these flags are set, the first match wins: abort, then exit 1, then exit 0.
    if (attributes & svc_c_action_abort) abort();
    if (attributes & svc_c_action_exit_bad) exit(1);
    if (attributes & svc_c_action_exit_ok) exit(0);
}

// The caller's format takes the place of a catalog text, with a code of 0 and the level as the
// attributes. Level 0 is refused, and so is one too large for the mask, which would spill into
// other attribute bits.
void write_debug(kv_svc_handle_t handle, const char* file, int line, unsigned int index,
                 unsigned int level, bool utf8, const char* format, va_list* args) {
    if (handle == nullptr || format == nullptr || level == 0 || level > kv_svc_c_debug_mask)
        return;
    prepare_code_sets();
    SvcLock lock;
    if (!handle->filled && !fill_handle_locked(handle)) return;
    if (handle->table == nullptr || index >= handle->table_count) return;
    // A sub-component set to 5 lets levels 1 to 5 through and drops 6 and above.
    if ((handle->table[index].sc_level & kv_svc_c_debug_mask) < level) return;
    Emission e;
    init_record(e, handle, "?", index, level, 0, format, file != nullptr ? file : "?", line, utf8);
    e.args = args;
    walk_list(handle->debug_routes, e);
}

}  // namespace
}  // namespace kvsvc

using namespace kvsvc;

extern "C" {

// Only whether codeset is null matters: any name selects UTF-8 text, and the name itself is not
// read.
void kv_svc_vprintf_cs_withfile(kv_svc_handle_t handle, const char* codeset, const char* file,
                                int line, const char* argtypes, unsigned int table_index,
                                unsigned int attributes, unsigned long code, va_list args) {
    // On platforms where va_list is an array type, a va_list parameter is really a pointer, and
    // its address has the wrong type for write_message. The local copy has the right type and also
    // leaves the caller's list unread.
    va_list copy;
    va_copy(copy, args);
    write_message(handle, codeset != nullptr, file, line, argtypes, table_index, attributes, code,
                  &copy);
    va_end(copy);
}

void kv_svc_printf_cs_withfile(kv_svc_handle_t handle, const char* codeset, const char* file,
                               int line, const char* argtypes, unsigned int table_index,
                               unsigned int attributes, unsigned long code, ...) {
    va_list args;
    va_start(args, code);
    write_message(handle, codeset != nullptr, file, line, argtypes, table_index, attributes, code,
                  &args);
    va_end(args);
}

void kv_svc_vprintf_withfile(kv_svc_handle_t handle, const char* file, int line,
                             const char* argtypes, unsigned int table_index,
                             unsigned int attributes, unsigned long code, va_list args) {
    va_list copy;
    va_copy(copy, args);
    write_message(handle, false, file, line, argtypes, table_index, attributes, code, &copy);
    va_end(copy);
}

void kv_svc_printf_withfile(kv_svc_handle_t handle, const char* file, int line,
                            const char* argtypes, unsigned int table_index,
                            unsigned int attributes, unsigned long code, ...) {
    va_list args;
    va_start(args, code);
    write_message(handle, false, file, line, argtypes, table_index, attributes, code, &args);
    va_end(args);
}

void kv_svc__debug(kv_svc_handle_t handle, unsigned int table_index, unsigned int level,
                   const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_debug(handle, nullptr, 0, table_index, level, false, format, &args);
    va_end(args);
}

void kv_svc__vdebug(kv_svc_handle_t handle, unsigned int table_index, unsigned int level,
                    const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    write_debug(handle, nullptr, 0, table_index, level, false, format, &copy);
    va_end(copy);
}

void kv_svc__debug_withfile(kv_svc_handle_t handle, const char* file, int line,
                            unsigned int table_index, unsigned int level, const char* format,
                            ...) {
    va_list args;
    va_start(args, format);
    write_debug(handle, file, line, table_index, level, false, format, &args);
    va_end(args);
}

void kv_svc__debug_utf8(kv_svc_handle_t handle, unsigned int table_index, unsigned int level,
                        const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The flag marks both the format and its string inserts as UTF-8, so local-code-set output
    // needs a conversion.
    write_debug(handle, nullptr, 0, table_index, level, true, format, &args);
    va_end(args);
}

void kv_svc__debug_utf8_withfile(kv_svc_handle_t handle, const char* file, int line,
                                 unsigned int table_index, unsigned int level,
                                 const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_debug(handle, file, line, table_index, level, true, format, &args);
    va_end(args);
}

// Returns the current level of the sub-component, letting callers skip building a trace line
// nobody wants. A null handle, a failed fill or an index outside the table gives 0, meaning no
// tracing.
int kv_svc__debug_fillin2(kv_svc_handle_t handle, unsigned int table_index) {
    if (handle == nullptr) return 0;
    // Asked before every trace line, on every thread: once the handle is
    // filled its level is read without the process-wide lock (levels change
    // by single atomic stores, the table is fixed at registration).
    if (__atomic_load_n(&handle->filled, __ATOMIC_ACQUIRE)) {
        if (handle->table == nullptr || table_index >= handle->table_count) return 0;
        // A relaxed load is enough, as nothing else is read on the strength of this value; a level
        // change may be noticed slightly late.
        const unsigned int level =
            __atomic_load_n(&handle->table[table_index].sc_level, __ATOMIC_RELAXED);
        return static_cast<int>(level & 0xf);
    }
    SvcLock lock;
    // The flag is tested again because another thread may have filled the handle while this one
    // waited for the mutex.
    if (!handle->filled && !fill_handle_locked(handle)) return 0;
    if (handle->table == nullptr || table_index >= handle->table_count) return 0;
    return static_cast<int>(handle->table[table_index].sc_level & 0xf);
}

}  // extern "C"
