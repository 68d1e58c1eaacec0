// Protected configuration values of the local administration context.
#include "ytadmin.h"
#include "ytadmin_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "kv/kv_safe_path.h"
#include "kv/kv_safe_replacement.h"

namespace {

constexpr const char* kHeader = "# protected configuration values; stanza, key and value separated by tabs";

struct SecretRow {
    std::string stanza;
    std::string key;
    std::string value;
};

using ytadmin_detail::fail;
using ytadmin_detail::succeed;

bool usable(const ytadmin_context* context) { return ytadmin_detail::usable(context); }

std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return false;
        }
    }
    return true;
}

std::string secrets_path(const char* config_file) {
    return std::string(config_file) + YTADMIN_SECRETS_SUFFIX;
}

// Reads every row; a missing file holds none. Returns an empty text on
// success, else the reason.
std::string read_rows(const std::string& path, std::vector<SecretRow>& rows, unsigned long& code) {
    rows.clear();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        code = static_cast<unsigned long>(errno);
        return "cannot open " + path + ": " + std::strerror(errno);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        code = EACCES;
        return "cannot open " + path;
    }
    std::string line;
    unsigned long number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const size_t first = line.find('\t');
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        SecretRow row;
        if (second == std::string::npos || line.find('\t', second + 1) != std::string::npos ||
            !unescape(line.substr(0, first), row.stanza) ||
            !unescape(line.substr(first + 1, second - first - 1), row.key) ||
            !unescape(line.substr(second + 1), row.value)) {
            code = EINVAL;
            return "malformed line " + std::to_string(number) + " in " + path;
        }
        rows.push_back(std::move(row));
    }
    if (in.bad()) {
        code = EIO;
        return "cannot read " + path;
    }
    return {};
}

// Writes the rows to a new 0600 file beside the old one and renames it over
// the old one, so that a reader sees either the old or the new values.
std::string write_rows(const std::string& path, const std::vector<SecretRow>& rows,
                       unsigned long& code) {
    std::string content = std::string(kHeader) + "\n";
    for (const auto& row : rows) {
        content += escape(row.stanza) + "\t" + escape(row.key) + "\t" + escape(row.value) + "\n";
    }
    // Beside the configuration file, in a directory the daemon's account
    // may own: made there without following a link it planted on the way,
    // and renamed over whatever the name holds (a link is replaced, never
    // written through).
    KvSafeReplacement file;
    int err = file.open(path, S_IRUSR | S_IWUSR);
    if (err != 0) {
        code = static_cast<unsigned long>(err);
        return "cannot create a file beside " + path + ": " + std::strerror(err);
    }
    if (fchmod(file.fd(), S_IRUSR | S_IWUSR) != 0) err = errno;
    if (err == 0) err = file.write(content);
    if (err == 0) err = file.commit();
    if (err != 0) {
        code = static_cast<unsigned long>(err);
        return "cannot write " + path + ": " + std::strerror(err);
    }
    return {};
}

// Serialises writers of one secrets file between threads and processes.
class WriterLock {
public:
    explicit WriterLock(const std::string& path) {
        const std::string lock_path = path + ".lock";
        KvSafeFd lock;
        error_ = kv_safe_open_for_writing(lock_path, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR, &lock);
        if (error_ != 0) return;
        fd_ = lock.release();
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                return;
            }
        }
    }
    ~WriterLock() {
        if (fd_ >= 0) close(fd_);  // closing drops the lock
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// Replaces the values of stanza/key with `value` (none when NULL), or with
// append adds `value` after the key's existing values.
int update(ytadmin_context* context, const char* config_file, const char* stanza,
           const char* key, const char* value, ytadmin_response** response, bool append = false) {
    if (!usable(context)) return fail(response, EINVAL, "no usable administration context");
    if (config_file == nullptr || stanza == nullptr || key == nullptr) {
        return fail(response, EINVAL, "missing configuration file, stanza or key");
    }
    try {
        const std::string path = secrets_path(config_file);
        WriterLock lock(path);
        if (lock.error() != 0) {
            return fail(response, static_cast<unsigned long>(lock.error()),
                        "cannot lock " + path + ": " + std::strerror(lock.error()));
        }
        std::vector<SecretRow> rows;
        unsigned long code = 0;
        std::string why = read_rows(path, rows, code);
        if (!why.empty()) return fail(response, code, why);
        std::vector<SecretRow> kept;
        bool placed = false;
        if (append) {
            // After the key's last value, so that the values keep their order.
            size_t at = rows.size();
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i].stanza == stanza && rows[i].key == key) at = i + 1;
            rows.insert(rows.begin() + static_cast<long>(at), SecretRow{stanza, key, value});
            why = write_rows(path, rows, code);
            if (!why.empty()) return fail(response, code, why);
            return succeed(response);
        }
        for (auto& row : rows) {
            if (row.stanza == stanza && row.key == key) {
                // The new value takes the place of the first old one.
                if (value != nullptr && !placed) kept.push_back({stanza, key, value});
                placed = true;
                continue;
            }
            kept.push_back(std::move(row));
        }
        if (value != nullptr && !placed) kept.push_back({stanza, key, value});
        why = write_rows(path, kept, code);
        if (!why.empty()) return fail(response, code, why);
        return succeed(response);
    } catch (const std::bad_alloc&) {
        return fail(response, ENOMEM, "no memory");
    }
}

}  // namespace

extern "C" {

int ytadmin_context_createlocal(const char* server, const char* user, const char* password,
                                const char* mode, ytadmin_context** context,
                                ytadmin_response** response) {
    if (context == nullptr) return fail(response, EINVAL, "no place for the context");
    *context = nullptr;
    if (server != nullptr || user != nullptr || password != nullptr || mode == nullptr ||
        std::strcmp(mode, "local") != 0) {
        return fail(response, EINVAL, "only a local context without credentials is available");
    }
    ytadmin_context* c = ytadmin_detail::new_context(ytadmin_detail::kLocalContext);
    if (c == nullptr) return fail(response, ENOMEM, "no memory");
    *context = c;
    return succeed(response);
}

int ytadmin_context_delete(ytadmin_context* context, ytadmin_response** response) {
    if (!usable(context)) return fail(response, EINVAL, "no usable administration context");
    ytadmin_detail::end_context(context);
    return succeed(response);
}

int ytadmin_cfg_getvalue(ytadmin_context* context, const char* config_file, const char* stanza,
                         const char* key, unsigned long* count, char*** values,
                         ytadmin_response** response) {
    if (count != nullptr) *count = 0;
    if (values != nullptr) *values = nullptr;
    if (!usable(context)) return fail(response, EINVAL, "no usable administration context");
    if (config_file == nullptr || stanza == nullptr || key == nullptr || count == nullptr ||
        values == nullptr) {
        return fail(response, EINVAL, "missing configuration file, stanza, key or result place");
    }
    try {
        std::vector<SecretRow> rows;
        unsigned long code = 0;
        const std::string why = read_rows(secrets_path(config_file), rows, code);
        if (!why.empty()) return fail(response, code, why);
        std::vector<const std::string*> found;
        for (const auto& row : rows) {
            if (row.stanza == stanza && row.key == key) found.push_back(&row.value);
        }
        if (found.empty()) return succeed(response);
        auto** array = static_cast<char**>(std::calloc(found.size() + 1, sizeof(char*)));
        if (array == nullptr) return fail(response, ENOMEM, "no memory");
        for (size_t i = 0; i < found.size(); ++i) {
            array[i] = strdup(found[i]->c_str());
            if (array[i] == nullptr) {
                for (size_t j = 0; j < i; ++j) std::free(array[j]);
                std::free(array);
                return fail(response, ENOMEM, "no memory");
            }
        }
        *count = found.size();
        *values = array;
        return succeed(response);
    } catch (const std::bad_alloc&) {
        return fail(response, ENOMEM, "no memory");
    }
}

int ytadmin_cfg_setvalue(ytadmin_context* context, const char* config_file, const char* stanza,
                         const char* key, const char* value, ytadmin_response** response) {
    if (value == nullptr) return fail(response, EINVAL, "missing value");
    return update(context, config_file, stanza, key, value, response);
}

int ytadmin_cfg_addvalue(ytadmin_context* context, const char* config_file, const char* stanza,
                         const char* key, const char* value, ytadmin_response** response) {
    if (value == nullptr) return fail(response, EINVAL, "missing value");
    return update(context, config_file, stanza, key, value, response, true);
}

int ytadmin_cfg_listentries(ytadmin_context* context, const char* config_file, unsigned long* count,
                            char*** stanzas, char*** keys, ytadmin_response** response) {
    if (count != nullptr) *count = 0;
    if (stanzas != nullptr) *stanzas = nullptr;
    if (keys != nullptr) *keys = nullptr;
    if (!usable(context)) return fail(response, EINVAL, "no usable administration context");
    if (config_file == nullptr || count == nullptr || stanzas == nullptr || keys == nullptr) {
        return fail(response, EINVAL, "missing configuration file or result place");
    }
    try {
        std::vector<SecretRow> rows;
        unsigned long code = 0;
        const std::string why = read_rows(secrets_path(config_file), rows, code);
        if (!why.empty()) return fail(response, code, why);
        std::vector<const SecretRow*> distinct;
        for (const auto& row : rows) {
            bool seen = false;
            for (const SecretRow* d : distinct) seen = seen || (d->stanza == row.stanza && d->key == row.key);
            if (!seen) distinct.push_back(&row);
        }
        if (distinct.empty()) return succeed(response);
        auto** s = static_cast<char**>(std::calloc(distinct.size() + 1, sizeof(char*)));
        auto** k = static_cast<char**>(std::calloc(distinct.size() + 1, sizeof(char*)));
        bool ok = s != nullptr && k != nullptr;
        for (size_t i = 0; ok && i < distinct.size(); ++i) {
            s[i] = strdup(distinct[i]->stanza.c_str());
            k[i] = strdup(distinct[i]->key.c_str());
            ok = s[i] != nullptr && k[i] != nullptr;
        }
        if (!ok) {
            for (size_t i = 0; s != nullptr && k != nullptr && i < distinct.size(); ++i) {
                std::free(s[i]);
                std::free(k[i]);
            }
            std::free(s);
            std::free(k);
            return fail(response, ENOMEM, "no memory");
        }
        *count = distinct.size();
        *stanzas = s;
        *keys = k;
        return succeed(response);
    } catch (const std::bad_alloc&) {
        return fail(response, ENOMEM, "no memory");
    }
}

int ytadmin_cfg_removevalue(ytadmin_context* context, const char* config_file,
                            const char* stanza, const char* key, ytadmin_response** response) {
    return update(context, config_file, stanza, key, nullptr, response);
}


}  // extern "C"
