// Reading one named cache's settings from the stanza configuration file.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dvweb/session/KXPartitionedCache.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Base 10, leading blanks and a sign allowed, nothing after the digits.
bool parseInteger(const char* text, int* out) {
    if (text == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Empty or blank text leaves end at the start, "10s" stops at the s, and a number too big for
    // long sets ERANGE, which is why errno is cleared first.
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    // Where long has 64 bits, 3000000000 passes strtol and is refused here.
    if (value < INT32_MIN || value > INT32_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}

bool parseBoolean(const char* text, bool* out) {
    if (text == nullptr) return false;
    std::string word(text);
    // Lowers ASCII letters alone, whatever the locale. "YES" matches, but " yes" does not: blanks
    // are not trimmed.
    for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* yes : {"yes", "y", "true", "t", "enable", "1"}) {
        if (word == yes) {
            *out = true;
            return true;
        }
    }
    for (const char* no : {"no", "n", "false", "f", "disable", "0"}) {
        if (word == no) {
            *out = false;
            return true;
        }
    }
    return false;
}

}  // namespace

KXPartitionedCache::Config::Config(const char* name, const char* configFile,
                                   dvwtrace_component_t* trace)
    : name_(name != nullptr ? name : ""),
      configFile_(configFile != nullptr ? configFile : ""),
      trace_(trace) {}

KXPartitionedCache::Config::~Config() {
    if (file_ != nullptr) stzFileClose(file_);
}

// Status 0 with a null value means the key is absent, and the caller keeps its default. The file
// is opened at the first search and stays open for later ones until the destructor.
unsigned long KXPartitionedCache::Config::find(const char* stanza, const char* key,
                                               const char** value) {
    *value = nullptr;
    // Without a configuration file every setting keeps its default.
    if (configFile_.empty()) return 0;
    if (file_ == nullptr) {
        unsigned long status = 0;
        // Cleared so that the message does not report an error left by an earlier call.
        errno = 0;
        file_ = stzFileOpen(configFile_.c_str(), STZ_FLAG_READ, &status);
        if (file_ == nullptr) {
            const int error = errno;
            KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E,
                       configFile_.c_str(), error);
            return QNFYT0752E;
        }
    }
    // For a cache named "a" the key "timeout" is looked up as "a-timeout", so several caches can
    // share one stanza.
    const std::string fullKey = name_ + "-" + key;
    if (stzMoveEntry(file_, stanza, fullKey.c_str()) != 1) return 0;
    // An entry without a value is there all the same: it must hold one.
    *value = file_->value != nullptr ? file_->value : "";
    DVWTRACE(trace_, 9, "found(%s): %s = %s", name_.c_str(), key, *value);
    return 0;
}

template <typename Parse>
unsigned long KXPartitionedCache::Config::read(const char* stanza, const char* key, Parse parse) {
    const char* text = nullptr;
    const unsigned long status = find(stanza, key, &text);
    // Returns early on a file error, an absent key or a value that parsed; what is left is a value
    // that is present but malformed.
    if (status != 0 || text == nullptr || parse(text)) return status;
    const std::string detail =
        std::string("[") + stanza + "] " + name_ + "-" + key + " = " + text + "\n";
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0306E, detail.c_str());
    return QNFYT0166E;
}

unsigned long KXPartitionedCache::Config::getElement(const char* stanza, const char* key,
                                                     int* value, bool allowNegative) {
    return read(stanza, key, [&](const char* text) {
        int parsed = 0;
        // Parsed into a local first, so a refused value such as a forbidden -5 leaves the default
        // untouched.
        if (!parseInteger(text, &parsed) || (parsed < 0 && !allowNegative)) return false;
        *value = parsed;
        return true;
    });
}

unsigned long KXPartitionedCache::Config::getElement(const char* stanza, const char* key,
                                                     bool* value) {
    return read(stanza, key, [&](const char* text) { return parseBoolean(text, value); });
}
