// In-place edits of a stanza file held under its exclusive record lock.
// Every edit replaces a range of bytes: the rest of the file is parked in a
// private scratch file, made durable before the original is overwritten,
// and copied back; should copying back fail, the scratch file is kept and
// named in the log, so the rest of the configuration is never lost.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kv/kv_svc.h"
#if KV_BUILD_DVS
#include "dvs/dvs_handles.h"
#include "wsc_msgs.h"
#else
#include "pic_msgs.h"
#endif
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_sys_error.h"
#include "zkn_stanza_internal.h"

namespace {

size_t default_write(const void* data, size_t length, FILE* stream) { return fwrite(data, 1, length, stream); }

constexpr size_t kChunk = zkn_stz::kLineLimit;

// Copies from's bytes from its position to its end; false on any failure.
bool copy_rest(FILE* from, FILE* to, size_t (*write)(const void*, size_t, FILE*)) {
    char chunk[kChunk];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, from)) > 0)
        if (write(chunk, n, to) != n) return false;
    return ferror(from) == 0;
}

}  // namespace

extern "C" {
size_t (*zkn_stz_copy_back_write)(const void*, size_t, FILE*) = default_write;
}

namespace zkn_stz {

uint32_t zkn_zReplaceText(zknStanzaFile* f, int64_t start, int64_t end, const char* text, size_t length) {
    char scratch_path[] = "/tmp/stzlinkXXXXXX";
    // mkstemp creates the name exclusively: never an existing file or link.
    const int fd = mkostemp(scratch_path, O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
#if KV_BUILD_DVS
        KV_SVC_MSG(dvqlv_client_svc_handle, 0, svc_c_sev_error, WMPSC0162E, scratch_path, error);
#else
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0005E, scratch_path,
                   zkn_sys_error_lcp_string(error), error);
#endif
        return ZKN_STZ_UPDATE_FAILED;
    }
    FILE* scratch = fdopen(fd, "w+");
    if (scratch == nullptr) {
        close(fd);
        unlink(scratch_path);
        return ZKN_STZ_UPDATE_FAILED;
    }
    FILE* file = f->stream;
    // The tail is durable before the original is touched.
    const bool parked = fseeko(file, end, SEEK_SET) == 0 && copy_rest(file, scratch, default_write) &&
                        fflush(scratch) == 0 && fsync(fd) == 0;
    if (!parked) {
        fclose(scratch);
        unlink(scratch_path);
        return ZKN_STZ_UPDATE_FAILED;
    }
    bool written = fseeko(file, start, SEEK_SET) == 0 && (length == 0 || fwrite(text, 1, length, file) == length);
    written = written && fseeko(scratch, 0, SEEK_SET) == 0 && copy_rest(scratch, file, zkn_stz_copy_back_write);
    written = written && fflush(file) == 0;
    off_t new_end = written ? ftello(file) : -1;
    written = written && new_end >= 0 && ftruncate(fileno(file), new_end) == 0;
    fclose(scratch);
    if (!written) {
        clearerr(file);
#if !KV_BUILD_DVS
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC4066E, f->path, scratch_path);
#endif
        return ZKN_STZ_UPDATE_FAILED;
    }
    unlink(scratch_path);
    return 0;
}

}  // namespace zkn_stz

using namespace zkn_stz;

namespace {

// Whether the handle may be edited; sets the status when not.
bool writable(zknStanzaFile* f) {
    f->status = 0;
    if (f->stream == nullptr) {
        f->status = ZKN_STZ_NOT_OPEN;
        return false;
    }
    if ((f->flags & ZKN_STZ_READ_WRITE) == 0) {
        f->status = ZKN_STZ_READ_ONLY_HANDLE;
        return false;
    }
    return true;
}

// The entry line as the editor writes it; false when it would exceed the
// line limit (it would read back as two lines).
bool compose_entry(const char* key, const char* value, std::string* line) {
    *line = key;
    *line += " = ";
    *line += value != nullptr ? value : "";
    *line += '\n';
    return line->size() <= kLineLimit;
}

// Where the current entry's line ends; false (with the status set) when
// there is no current entry or its line cannot be read again.
bool current_entry_end(zknStanzaFile* f, int64_t* end) {
    if (f->stanza == nullptr || f->key == nullptr) {
        f->status = ZKN_STZ_NULL_ARGUMENT;
        return false;
    }
    char bytes[kLineLimit + 1];
    if (fseeko(f->stream, f->linePos, SEEK_SET) != 0 || fgets(bytes, sizeof bytes, f->stream) == nullptr ||
        (*end = ftello(f->stream)) < 0) {
        fail(f, ZKN_STZ_READ_FAILED);
        return false;
    }
    return true;
}

// A line written at the end of a file whose last line has no newline
// would join it.
bool needs_newline_before(zknStanzaFile* f, int64_t at) {
    if (at == 0 || fseeko(f->stream, at - 1, SEEK_SET) != 0) return false;
    return fgetc(f->stream) != '\n';
}

// Reads the line just written at the line position, so that the cursor
// stands on it.
int read_back(zknStanzaFile* f, int64_t at) {
    if (fseeko(f->stream, at, SEEK_SET) != 0 || zkn_zMoveNextLine(f, Mode::NextEntry) != Step::Entry) {
        if (f->status == 0) fail(f, ZKN_STZ_READ_FAILED);
        return 0;
    }
    return 1;
}

int write_entry(zknStanzaFile* f, int64_t start, int64_t end, const char* key, const char* value) {
    std::string line;
    if (!compose_entry(key, value, &line)) {
        f->status = ZKN_STZ_UPDATE_FAILED;
        return 0;
    }
    int64_t at = start;
    if (start == end && needs_newline_before(f, start)) {
        line.insert(0, "\n");
        ++at;
    }
    const uint32_t st = zkn_zReplaceText(f, start, end, line.data(), line.size());
    if (st != 0) {
        fail(f, st);
        return 0;
    }
    return read_back(f, at);
}

int change_value(zknStanzaFile* f, const char* value) {
    int64_t end;
    if (!current_entry_end(f, &end)) return 0;
    std::string key = f->key;
    return write_entry(f, f->linePos, end, key.c_str(), value);
}

int insert_entry(zknStanzaFile* f, const char* key, const char* value) {
    if (f->stanza == nullptr || key == nullptr) {
        f->status = ZKN_STZ_NULL_ARGUMENT;
        return 0;
    }
    return write_entry(f, f->linePos, f->linePos, key, value);
}

int delete_current(zknStanzaFile* f) {
    int64_t end;
    if (!current_entry_end(f, &end)) return 0;
    const uint32_t st = zkn_zReplaceText(f, f->linePos, end, "", 0);
    if (st != 0) {
        fail(f, st);
        return 0;
    }
    clear_entry(f);
    fseeko(f->stream, 0, SEEK_END);
    return 1;
}

}  // namespace

extern "C" {

int zknStzChangeValue(zknStanzaFile* f, const char* value) {
    if (f == nullptr || !writable(f)) return 0;
    return change_value(f, value);
}

int zknStzInsertEntry(zknStanzaFile* f, const char* key, const char* value) {
    if (f == nullptr || !writable(f)) return 0;
    return insert_entry(f, key, value);
}

int zknStzAddEntry(zknStanzaFile* f, const char* key, const char* value) {
    if (f == nullptr || !writable(f)) return 0;
    if (f->stanza == nullptr || key == nullptr) {
        f->status = ZKN_STZ_NULL_ARGUMENT;
        return 0;
    }
    if (zknStzMoveEntryInStanza(f, key)) return change_value(f, value);
    if (f->status != 0) return 0;
    // Not there: the search stopped at the end of the stanza, just before
    // the next header (after any comments closing the stanza).
    return insert_entry(f, key, value);
}

int zknStzDeleteCurrentEntry(zknStanzaFile* f) {
    if (f == nullptr || !writable(f)) return 0;
    return delete_current(f);
}

int zknStzDeleteEntry(zknStanzaFile* f, const char* stanza, const char* key) {
    if (f == nullptr || !writable(f)) return 0;
    if (!zknStzMoveEntry(f, stanza, key)) {
        if (f->status == 0) f->status = ZKN_STZ_NOT_PRESENT;
        return 0;
    }
    return delete_current(f);
}

}  // extern "C"

namespace {

// Appends the stanza (after its comment line, when one is given) unless it
// exists; either way it becomes the current stanza.
int add_stanza(zknStanzaFile* f, const char* name, const char* comment) {
    if (f == nullptr || !writable(f)) return 0;
    if (name == nullptr) {
        f->status = ZKN_STZ_NULL_ARGUMENT;
        return 0;
    }
    if (zknStzMoveStanza(f, name)) return 1;
    if (f->status != 0) return 0;
    std::string header = "[";
    header += name;
    header += "]\n";
    if (comment != nullptr) header.insert(0, std::string(comment) + "\n");
    if (fseeko(f->stream, 0, SEEK_END) != 0) {
        fail(f, ZKN_STZ_UPDATE_FAILED);
        return 0;
    }
    const int64_t end = ftello(f->stream);
    if (needs_newline_before(f, end)) header.insert(0, "\n");
    char* copy = strdup(name);
    if (copy == nullptr) {
        f->status = ZKN_STZ_NO_MEMORY;
        return 0;
    }
    if (fseeko(f->stream, 0, SEEK_END) != 0 || fwrite(header.data(), 1, header.size(), f->stream) != header.size() ||
        fflush(f->stream) != 0) {
        free(copy);
        fail(f, ZKN_STZ_UPDATE_FAILED);
        return 0;
    }
    clear_entry(f);
    free(f->stanza);
    f->stanza = copy;
    f->bodyPos = f->linePos = ftello(f->stream);
    return 1;
}

}  // namespace

extern "C" {

int zknStzAddStanza(zknStanzaFile* f, const char* name) { return add_stanza(f, name, nullptr); }

#if KV_BUILD_DVS
int dvsStzAddStanzaWithComment(zknStanzaFile* f, const char* name, const char* comment) {
    return add_stanza(f, name, comment);
}

}  // extern "C"

namespace {

// Removes a stanza's header and everything up to the next header (or the
// end of the file); when only_empty, only a stanza whose lines are all
// blank (no entry, no comment an administrator wrote) is removed. A stanza
// that is not there, or is kept, removes nothing.
int delete_stanza(zknStanzaFile* f, const char* name, bool only_empty) {
    if (f == nullptr) return 0;
    if (!writable(f)) return 0;
    if (name == nullptr) {
        f->status = ZKN_STZ_NULL_ARGUMENT;
        return 0;
    }
    zknStzMoveFirstStanza(f);
    f->status = 0;
    if (fseeko(f->stream, 0, SEEK_SET) != 0) {
        fail(f, ZKN_STZ_READ_FAILED);
        return 0;
    }
    char bytes[kLineLimit + 1];
    int64_t start = -1, end = -1;
    bool blank = true;
    for (;;) {
        const int64_t at = ftello(f->stream);
        if (fgets(bytes, sizeof bytes, f->stream) == nullptr) break;
        const char* p = bytes;
        while (*p == ' ' || *p == '\t' || (start >= 0 && (*p == '\r' || *p == '\n'))) ++p;
        if (*p != '[') {
            if (start >= 0 && *p != '\0') blank = false;
            continue;
        }
        if (start >= 0) {
            end = at;
            break;
        }
        const char* close = strchr(p + 1, ']');
        if (close == nullptr) continue;
        std::string header(p + 1, static_cast<size_t>(close - p - 1));
        const size_t first = header.find_first_not_of(" \t");
        const size_t last = header.find_last_not_of(" \t");
        header = first == std::string::npos ? "" : header.substr(first, last - first + 1);
        if (header == name) start = at;
    }
    if (start < 0 || (only_empty && !blank)) {
        clearerr(f->stream);
        clear_entry(f);
        return 1;
    }
    if (end < 0) {
        if (fseeko(f->stream, 0, SEEK_END) != 0 || (end = ftello(f->stream)) < 0) {
            fail(f, ZKN_STZ_READ_FAILED);
            return 0;
        }
    }
    const uint32_t status = zkn_zReplaceText(f, start, end, "", 0);
    clear_entry(f);
    free(f->stanza);
    f->stanza = nullptr;
    if (status != 0) {
        fail(f, status);
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

int dvsStzDeleteStanza(zknStanzaFile* f, const char* name) { return delete_stanza(f, name, false); }

int dvsStzDeleteEmptyStanza(zknStanzaFile* f, const char* name) { return delete_stanza(f, name, true); }
#endif

}  // extern "C"
