// The stanza-file reader: one line parser (zMoveNextLine) behind every move.
#include "kv/kv_stanza.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>

#include "kv/kv_safe_path.h"
#include "kvfmt/stanza_syntax.h"

namespace {

// One physical line is read in chunks of at most this many bytes; the rest of
// a longer line is parsed as a line of its own.
constexpr size_t kLineBuffer = 4096;

// Set once while the process starts, read by every description.
std::atomic<stzDescribeFn> g_describe{nullptr};

// Allocation failures end the process, as everywhere in the readers of
// configuration: a reader cannot go on with half a line.
void* must_alloc(void* p) {
    if (p != nullptr) return p;
    static const char note[] = "Not enough system memory is available for allocation.";
    ssize_t ignored = write(STDERR_FILENO, note, sizeof note - 1);
    (void)ignored;
    std::abort();
}

char* copy_text(const char* text) { return static_cast<char*>(must_alloc(strdup(text))); }

// Configurations are read as root too (a daemon before it takes its
// account, the configuration programs), in directories a daemon's account
// owns, and a bad line of one is quoted in logs: a file is not read
// through a link or a second name another account planted. The reason of
// a failure is left in errno.
FILE* open_to_read(const char* path) {
    int error = 0;
    FILE* in = kv_safe_fopen(path, "re", &error);
    if (in == nullptr) errno = error;
    return in;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

void release(char*& text) {
    std::free(text);
    text = nullptr;
}

void clear_entry(stanzaFile* r) {
    release(r->key);
    release(r->value);
    release(r->comment);
}

void zSetError(stanzaFile* r, unsigned long code) {
    release(r->stanza);
    clear_entry(r);
    if (r->stream != nullptr) {
        fseeko(r->stream, 0, SEEK_END);
        r->stanzaStart = r->linePos = ftello(r->stream);
    }
    r->error = stzGetErrorDescription(code);
}

char* copy_range(const char* begin, const char* end) {
    const size_t n = static_cast<size_t>(end - begin);
    char* out = static_cast<char*>(must_alloc(std::malloc(n + 1)));
    std::memcpy(out, begin, n);
    out[n] = '\0';
    return out;
}

void append_comment(stanzaFile* r, const char* line) {
    const size_t add = std::strlen(line);
    if (r->comment == nullptr) {
        r->comment = copy_text(line);
        return;
    }
    const size_t have = std::strlen(r->comment);
    r->comment = static_cast<char*>(must_alloc(std::realloc(r->comment, have + 1 + add + 1)));
    r->comment[have] = '\n';
    std::memcpy(r->comment + have + 1, line, add + 1);
}

bool literal_key(const char* key) {
    return std::strcmp(key, "substring") == 0 || std::strcmp(key, "policy-attr-separator") == 0;
}

// An entry line (leading blanks already skipped) has a key before its "=".
bool is_entry(const char* line) {
    kv_stanza::Span<char> key, value;
    bool has_value;
    return kv_stanza::split_entry(line, line + std::strlen(line), is_blank, true, &key, &value,
                                   &has_value);
}

// A stanza header line ("[" already seen) is closed by "]".
bool header_closed(const char* line) {
    kv_stanza::Span<char> name;
    return kv_stanza::header_name(line, line + std::strlen(line), &name);
}

// Splits an entry line (leading blanks already skipped) into key and value.
// Returns false when the line is not an entry.
bool parse_entry(stanzaFile* r, const char* line, int64_t line_start) {
    const char* end = line + std::strlen(line);
    kv_stanza::Span<char> key, value;
    bool has_value;
    // The key decides whether its value is literal, so split it first with
    // notes, then read the value again without them where needed.
    if (!kv_stanza::split_entry(line, end, is_blank, true, &key, &value, &has_value)) return false;
    release(r->key);
    r->key = copy_range(key.begin, key.end);
    release(r->value);
    r->linePos = line_start;
    if ((r->flags & STZ_FLAG_LITERAL) != 0 || literal_key(r->key))
        kv_stanza::split_entry(line, end, is_blank, false, &key, &value, &has_value);
    if (has_value) r->value = copy_range(value.begin, value.end);
    return true;
}

// Moves to the next stanza header (stanza mode) or the next entry of the
// current stanza (entry mode). Returns 1, or 0 on an error.
int zMoveNextLine(stanzaFile* r, bool stanza_mode) {
    if (r == nullptr) return 0;
    if (r->stream == nullptr) {
        zSetError(r, STZ_ERR_NOT_OPEN);
        return 0;
    }
    r->error = nullptr;
    int64_t return_point = ftello(r->stream);
    release(r->comment);

    char buffer[kLineBuffer];
    for (;;) {
        const int64_t line_start = ftello(r->stream);
        if (std::fgets(buffer, sizeof buffer, r->stream) == nullptr) break;
        size_t length = std::strlen(buffer);
        if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
        const char* line;
        const auto kind = kv_stanza::classify<char>(buffer, buffer + length, is_blank, &line);
        if (kind == kv_stanza::LineKind::Blank) continue;  // blank lines keep the comment gathered so far
        if (kind == kv_stanza::LineKind::Comment) {
            append_comment(r, line);
            continue;
        }
        if (kind == kv_stanza::LineKind::Header) {
            clear_entry(r);
            r->linePos = line_start;
            if (!stanza_mode) {
                // The current stanza ends here; the next stanza move reads
                // this header again.
                fseeko(r->stream, return_point, SEEK_SET);
                return 1;
            }
            kv_stanza::Span<char> name;
            if (!kv_stanza::header_name(line, buffer + length, &name)) {
                zSetError(r, STZ_ERR_NO_BRACKET);
                return 0;
            }
            release(r->stanza);
            r->stanza = copy_range(name.begin, name.end);
            r->stanzaStart = r->linePos = return_point = ftello(r->stream);
            stanza_mode = false;  // go on to the stanza's first entry
            continue;
        }
        if (stanza_mode) continue;  // text outside any stanza is ignored
        if (!parse_entry(r, line, line_start)) {
            zSetError(r, STZ_ERR_NO_SEPARATOR);
            return 0;
        }
        return 1;
    }

    const int64_t end = ftello(r->stream);
    if (stanza_mode) {
        release(r->stanza);
        r->stanzaStart = end;
    }
    r->linePos = end;
    clear_entry(r);
    return 1;
}

bool valid_flags(uint32_t flags) {
    return (flags & STZ_FLAG_READ) != 0 && (flags & ~(STZ_FLAG_READ | STZ_FLAG_NOWAIT | STZ_FLAG_LITERAL)) == 0;
}

// The reader on a stream opened for it, under a shared lock, moved to the
// first stanza; the stream is closed on failure.
stanzaFile* open_on(FILE* stream, uint32_t flags, unsigned long* status) {
    auto* r = static_cast<stanzaFile*>(std::calloc(1, sizeof(stanzaFile)));
    if (r == nullptr) {
        std::fclose(stream);
        *status = STZ_ERR_NO_MEMORY;
        return nullptr;
    }
    r->flags = flags;
    r->stream = stream;
    const int failure = kv_stanza::lock_whole_file(fileno(r->stream), false, (flags & STZ_FLAG_NOWAIT) == 0);
    if (failure != 0) {
        *status = failure == EAGAIN ? STZ_ERR_WOULD_BLOCK : STZ_ERR_LOCK;
        std::fclose(r->stream);
        std::free(r);
        return nullptr;
    }
    *status = 0;
    stzMoveFirstStanza(r);
    return r;
}

}  // namespace

extern "C" {

stanzaFile* stzFileOpen(const char* path, uint32_t flags, unsigned long* status) {
    unsigned long ignored;
    if (status == nullptr) status = &ignored;
    if (!valid_flags(flags)) {
        *status = STZ_ERR_INVALID_ARGUMENT;
        return nullptr;
    }
    if (path == nullptr) {
        *status = STZ_ERR_NULL_ARGUMENT;
        return nullptr;
    }
    FILE* stream = open_to_read(path);
    if (stream == nullptr) {
        *status = errno == EACCES ? STZ_ERR_PERMISSION : STZ_ERR_OPEN;
        return nullptr;
    }
    return open_on(stream, flags, status);
}

stanzaFile* stzFileOpenDescriptor(int fd, uint32_t flags, unsigned long* status) {
    unsigned long ignored;
    if (status == nullptr) status = &ignored;
    if (!valid_flags(flags)) {
        if (fd >= 0) ::close(fd);
        *status = STZ_ERR_INVALID_ARGUMENT;
        return nullptr;
    }
    FILE* stream = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (stream == nullptr) {
        if (fd >= 0) ::close(fd);
        *status = STZ_ERR_OPEN;
        return nullptr;
    }
    return open_on(stream, flags, status);
}

void stzFileClose(stanzaFile* r) {
    if (r == nullptr) return;
    if (r->stream != nullptr) {
        kv_stanza::unlock_whole_file(fileno(r->stream));
        std::fclose(r->stream);
    }
    std::free(r->value);
    std::free(r->key);
    std::free(r->comment);
    std::free(r->stanza);
    std::free(r);
}

void stzMoveFirstStanza(stanzaFile* r) {
    if (r == nullptr) return;
    if (r->stream == nullptr) {
        zSetError(r, STZ_ERR_NOT_OPEN);
        return;
    }
    r->error = nullptr;
    std::rewind(r->stream);
    zMoveNextLine(r, true);
}

int stzMoveNextStanza(stanzaFile* r) { return zMoveNextLine(r, true); }

int stzMoveStanza(stanzaFile* r, const char* name) {
    if (r == nullptr) return 0;
    if (name == nullptr) {
        zSetError(r, STZ_ERR_NULL_ARGUMENT);
        return 0;
    }
    r->error = nullptr;
    if (r->stanza != nullptr && std::strcmp(r->stanza, name) == 0) return 1;
    stzMoveFirstStanza(r);
    while (r->stanza != nullptr) {
        if (std::strcmp(r->stanza, name) == 0) return 1;
        if (!stzMoveNextStanza(r)) return 0;
    }
    return 0;
}

void stzMoveFirstEntry(stanzaFile* r) {
    if (r == nullptr) return;
    if (r->stream == nullptr) {
        zSetError(r, STZ_ERR_NOT_OPEN);
        return;
    }
    r->error = nullptr;
    fseeko(r->stream, r->stanzaStart, SEEK_SET);
    zMoveNextLine(r, false);
}

int stzMoveNextEntry(stanzaFile* r) {
    if (r == nullptr) return 0;
    r->error = nullptr;
    return zMoveNextLine(r, false);
}

int stzMoveEntryInStanza(stanzaFile* r, const char* key) {
    if (r == nullptr) return 0;
    if (key == nullptr) {
        zSetError(r, STZ_ERR_NULL_ARGUMENT);
        return 0;
    }
    r->error = nullptr;
    if (r->key != nullptr && std::strcmp(r->key, key) == 0) return 1;
    stzMoveFirstEntry(r);
    while (r->key != nullptr) {
        if (std::strcmp(r->key, key) == 0) return 1;
        if (!stzMoveNextEntry(r)) return 0;
    }
    return 0;
}

int stzMoveEntry(stanzaFile* r, const char* stanza, const char* key) {
    if (r == nullptr) return 0;
    if (stanza == nullptr || key == nullptr) {
        zSetError(r, STZ_ERR_NULL_ARGUMENT);
        return 0;
    }
    if (!stzMoveStanza(r, stanza)) return 0;
    return stzMoveEntryInStanza(r, key);
}

int stzStanzaSize(stanzaFile* r) {
    if (r == nullptr || r->stanza == nullptr || r->key == nullptr || r->error != nullptr) return 0;
    char* here = copy_text(r->key);
    stzMoveFirstEntry(r);
    if (r->error != nullptr) {
        std::free(here);
        return 0;
    }
    int count = 0;
    while (r->key != nullptr) {
        ++count;
        stzMoveNextEntry(r);
        if (r->error != nullptr) {
            std::free(here);
            return count;
        }
    }
    stzMoveEntryInStanza(r, here);
    std::free(here);
    return count;
}

unsigned long stzCheckFile(const char* path, unsigned long* line, char* text, size_t size) {
    if (line != nullptr) *line = 0;
    if (text != nullptr && size > 0) text[0] = '\0';
    if (path == nullptr) return STZ_ERR_NULL_ARGUMENT;
    FILE* in = open_to_read(path);
    if (in == nullptr) return errno == EACCES ? STZ_ERR_PERMISSION : STZ_ERR_OPEN;
    char* buffer = nullptr;
    size_t capacity = 0;
    unsigned long number = 0;
    unsigned long code = 0;
    ssize_t length;
    while (code == 0 && (length = getline(&buffer, &capacity, in)) >= 0) {
        ++number;
        while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) buffer[--length] = '\0';
        const char* at;
        const auto kind = kv_stanza::classify<char>(buffer, buffer + length, is_blank, &at);
        if (kind == kv_stanza::LineKind::Blank || kind == kv_stanza::LineKind::Comment) continue;
        if (kind == kv_stanza::LineKind::Header) {
            if (!header_closed(at)) code = STZ_ERR_NO_BRACKET;
        } else if (!is_entry(at)) {
            code = STZ_ERR_NO_SEPARATOR;
        }
        if (code == 0) continue;
        if (line != nullptr) *line = number;
        if (text != nullptr && size > 0) {
            // Control characters would garble the report.
            size_t n = 0;
            for (const char* p = buffer; *p != '\0' && n + 1 < size; ++p)
                text[n++] = static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f ? '?' : *p;
            text[n] = '\0';
        }
    }
    const bool failed = std::ferror(in) != 0;
    std::free(buffer);
    std::fclose(in);
    return code == 0 && failed ? STZ_ERR_READ : code;
}

int stzFindRepeatedStanza(const char* path, char* name, size_t size, unsigned long* first, unsigned long* second) {
    if (name != nullptr && size > 0) name[0] = '\0';
    if (first != nullptr) *first = 0;
    if (second != nullptr) *second = 0;
    if (path == nullptr) return 0;
    FILE* in = open_to_read(path);
    if (in == nullptr) return 0;
    std::unordered_map<std::string, unsigned long> seen;
    char* buffer = nullptr;
    size_t capacity = 0;
    unsigned long number = 0;
    int found = 0;
    ssize_t length;
    while (found == 0 && (length = getline(&buffer, &capacity, in)) >= 0) {
        ++number;
        while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) buffer[--length] = '\0';
        const char* at;
        if (kv_stanza::classify<char>(buffer, buffer + length, is_blank, &at) != kv_stanza::LineKind::Header) continue;
        kv_stanza::Span<char> header;
        if (!kv_stanza::header_name(at, buffer + length, &header)) continue;
        std::string stanza(header.begin, header.size());
        const auto [where, fresh] = seen.emplace(stanza, number);
        if (fresh) continue;
        found = 1;
        if (first != nullptr) *first = where->second;
        if (second != nullptr) *second = number;
        if (name != nullptr && size > 0) {
            const size_t n = std::min(stanza.size(), size - 1);
            std::memcpy(name, stanza.data(), n);
            name[n] = '\0';
        }
    }
    std::free(buffer);
    std::fclose(in);
    return found;
}

const char* stzGetErrorDescription(unsigned long code) {
    const stzDescribeFn describe = g_describe.load(std::memory_order_acquire);
    const char* text = describe != nullptr ? describe(code) : nullptr;
    return text != nullptr ? text : "";
}

void stzSetErrorDescriber(stzDescribeFn describe) { g_describe.store(describe, std::memory_order_release); }

}  // extern "C"
