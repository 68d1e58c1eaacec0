/*
 * Wraps editline's line reading and history, with whichever function runs first setting the
 * default limit once.
 */
#include "kv_readline.h"

#include <editline/readline.h>

#include <mutex>

namespace {

constexpr int kDefaultHistory = 64;
std::once_flag g_history;

void defaultHistory() { stifle_history(kDefaultHistory); }

}  // namespace

char* kv_readline(const char* prompt) {
    std::call_once(g_history, defaultHistory);
    return readline(prompt);
}

void kv_add_history(const char* line) {
    std::call_once(g_history, defaultHistory);
    if (line != nullptr && *line != '\0') add_history(line);
}

void kv_init_history_cache(int lines) {
    // Using up the once flag here keeps a later prompt from putting the limit back to 64.
    std::call_once(g_history, defaultHistory);
    stifle_history(lines);
}
