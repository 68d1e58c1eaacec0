// The base runtime's message service: it names the program for the
// messages the runtime itself writes.
#include <string.h>

#include <mutex>
#include <string>

#include "kv/kv_base.h"

namespace {
std::mutex g_mutex;
std::string g_program;
}  // namespace

extern "C" unsigned long ytmsg_init(const char* program) {
    if (program == nullptr || *program == '\0') return KV_BASE_S_BAD_ARGUMENT;
    const char* slash = strrchr(program, '/');
    std::lock_guard<std::mutex> guard(g_mutex);
    g_program = slash != nullptr ? slash + 1 : program;
    return 0;
}

extern "C" const char* ytmsg_program_name(void) {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_program.empty() ? nullptr : kv_intern_text(g_program.c_str());
}
