#include "webcore/kvw_trace_mask.h"

#include <strings.h>

#include <atomic>
#include <mutex>
#include <cstring>

namespace {

constexpr const char* kSecretWords[] = {"password", "passwd", "token", "secret"};
// The secret fields of the login, token and password-change forms.
constexpr const char* kLoginSecretFields[] = {"password", "passcode", "old", "new", "new1", "new2"};
// Header names (lower case, with their colon) whose values are credentials;
// "cookie:" also catches "set-cookie:", "authorization:" also
// "proxy-authorization:".
constexpr const char* kSecretHeaders[] = {"cookie:", "authorization:"};

bool endsArgumentName(char c) {
    return c == '?' || c == '&' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '[' ||
           c == '(' || c == ',' || c == '"' || c == '\'' || c == '<' || c == '{' || c == '/';
}

bool endsValue(char c) {
    return c == '&' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ']' || c == ')' ||
           c == ',' || c == '"' || c == '\'' || c == '>' || c == '}' || c == '\0';
}

bool containsNoCase(std::string_view text, const char* word) {
    const size_t n = std::strlen(word);
    for (size_t i = 0; i + n <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, word, n) == 0) return true;
    }
    return false;
}

// Published whole and never freed: readers take no lock, and a list is
// replaced only at start-up.
std::atomic<const std::vector<std::string>*> g_names{nullptr};
std::atomic<const std::vector<std::string>*> g_tokenArguments{nullptr};

bool listed(const std::vector<std::string>* names, std::string_view name) {
    if (names == nullptr) return false;
    for (const std::string& known : *names) {
        if (known.size() == name.size() && strncasecmp(known.data(), name.data(), name.size()) == 0) return true;
    }
    return false;
}

}  // namespace

void kvw_trace_mask_set_names(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (!name.empty()) kept.push_back(name);
    }
    g_names.store(new std::vector<std::string>(std::move(kept)), std::memory_order_release);
}

void kvw_trace_mask_set_token_arguments(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (!name.empty()) kept.push_back(name);
    }
    g_tokenArguments.store(new std::vector<std::string>(std::move(kept)), std::memory_order_release);
}

void kvw_trace_mask_add_token_arguments(const std::vector<std::string>& names) {
    // Writers are start-up code of several modules; readers never wait.
    static std::mutex writers;
    std::lock_guard<std::mutex> lock(writers);
    const std::vector<std::string>* current = g_tokenArguments.load(std::memory_order_acquire);
    std::vector<std::string> kept = current != nullptr ? *current : std::vector<std::string>();
    for (const std::string& name : names) {
        if (!name.empty() && !listed(&kept, name)) kept.push_back(name);
    }
    // The list before stays: a reader may still hold it.
    g_tokenArguments.store(new std::vector<std::string>(std::move(kept)), std::memory_order_release);
}

bool kvw_log_secret_argument(std::string_view name) {
    return kvw_login_secret_field(name) || listed(g_tokenArguments.load(std::memory_order_acquire), name);
}

bool kvw_login_secret_field(std::string_view name) {
    for (const char* field : kLoginSecretFields) {
        if (name.size() == std::strlen(field) && strncasecmp(name.data(), field, name.size()) == 0) return true;
    }
    return false;
}

bool kvw_trace_secret_argument(std::string_view name) {
    if (kvw_log_secret_argument(name)) return true;
    for (const char* word : kSecretWords) {
        if (containsNoCase(name, word)) return true;
    }
    if (const std::vector<std::string>* names = g_names.load(std::memory_order_acquire)) {
        for (const std::string& known : *names) {
            if (known.size() == name.size() && strncasecmp(known.data(), name.data(), name.size()) == 0) return true;
        }
    }
    return false;
}

void kvw_trace_mask_arguments(char* text, size_t length) {
    if (text == nullptr) return;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '=') continue;
        size_t start = i;
        while (start > 0 && !endsArgumentName(text[start - 1])) --start;
        if (start == i || !kvw_trace_secret_argument(std::string_view(text + start, i - start))) continue;
        size_t end = i + 1;
        if (end < length && (text[end] == '"' || text[end] == '\'')) {
            // A quoted value ends at its closing quote only.
            const char quote = text[end++];
            while (end < length && text[end] != quote && text[end] != '\0') text[end++] = '*';
        } else {
            while (end < length && !endsValue(text[end])) text[end++] = '*';
        }
        i = end > i ? end - 1 : i;
    }
}

void kvw_trace_mask_secrets(char* text, size_t length) {
    if (text == nullptr) return;
    kvw_trace_mask_arguments(text, length);
    for (const char* header : kSecretHeaders) {
        const size_t n = std::strlen(header);
        for (size_t i = 0; i + n <= length; ++i) {
            if (strncasecmp(text + i, header, n) != 0) continue;
            size_t end = i + n;
            while (end < length && text[end] == ' ') ++end;
            while (end < length && text[end] != '\r' && text[end] != '\n' && text[end] != '\0') text[end++] = '*';
            i = end;
        }
    }
}

void kvw_trace_mask_secrets(std::string& text) { kvw_trace_mask_secrets(text.data(), text.size()); }
