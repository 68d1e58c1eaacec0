// The stanza file's handle, its line parser and its cursor moves. Lines are
// examined as 16-bit units of the local code page, so that white space and
// the syntax characters are found by character, never inside one.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kv/kv_safe_path.h"
#include "kv/kv_svc.h"
#if KV_BUILD_DVS
#include "dvs/dvs_handles.h"
#include "wsc_msgs.h"
#else
#include "pic_msgs.h"
#endif
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_memory_types.h"
#include "kvfmt/stanza_syntax.h"
#include "zkn/zkn_sys_error.h"
#include "zkn_stanza_internal.h"

namespace zkn_stz {
namespace {

using Unit = nqe_unit_t;

bool is_white(Unit u) { return nqe_iswspace(u) != 0; }

// A copy of units in the local code page; null (and *ok false) when they
// cannot be converted, with the message logged.
char* to_local(const Unit* begin, const Unit* end, bool* ok) {
    size_t left = static_cast<size_t>(end - begin);
    size_t room = 4 * left + 1;
    char* out = static_cast<char*>(malloc(room));
    if (out == nullptr) {
        *ok = false;
        return nullptr;
    }
    char* dst = out;
    const Unit* src = begin;
    if (nqe_from_ucs2_r(zknsvc_get_local_code_page(), &src, &left, &dst, &room) != 0 || left != 0) {
        Unit text[kLineLimit + 1];
        size_t n = static_cast<size_t>(end - begin);
        memcpy(text, begin, n * sizeof(Unit));
        text[n] = 0;
#if KV_BUILD_DVS
        KV_SVC_MSG(dvqlv_client_svc_handle, 0, svc_c_sev_error, WMPSC0165E, "");
#else
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0058E, text);
#endif
        free(out);
        *ok = false;
        return nullptr;
    }
    *dst = '\0';
    return out;
}

void set_owned(char*& field, char* text) {
    free(field);
    field = text;
}

}  // namespace

void clear_entry(zknStanzaFile* f) {
    if (f->cache == nullptr) {
        free(f->key);
        free(f->value);
    }
    f->key = f->value = nullptr;
}

void fail(zknStanzaFile* f, uint32_t status) {
    clear_entry(f);
    if (f->cache == nullptr) free(f->stanza);
    f->stanza = nullptr;
    if (f->cache != nullptr) {
        f->cache->current = nullptr;
        f->cache->entry = nullptr;
    }
    if (f->stream != nullptr) {
        fseeko(f->stream, 0, SEEK_END);
        f->linePos = ftello(f->stream);
    }
    f->status = status;
}

Step zkn_zMoveNextLine(zknStanzaFile* f, Mode mode) {
    FILE* in = f->stream;
    off_t return_point = ftello(in);
    char bytes[kLineLimit + 1];
    Unit units[kLineLimit + 1];
    for (;;) {
        const off_t line_start = ftello(in);
        if (fgets(bytes, sizeof bytes, in) == nullptr) break;
        size_t length = strlen(bytes);
        if (length > 0 && bytes[length - 1] == '\n') bytes[--length] = '\0';
        int n = length == 0 ? 0 : nqe_to_ucs2(zknsvc_get_local_code_page(), bytes, length, units, kLineLimit);
        if (n < 0) {
#if KV_BUILD_DVS
            KV_SVC_MSG(dvqlv_client_svc_handle, 0, svc_c_sev_error, WMPSC0165E, bytes);
            fail(f, WMPSC0172E);
#else
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0060E, bytes);
            fail(f, DVZIC0059E);
#endif
            // The failing line, for whoever reports where it is.
            f->linePos = line_start;
            return Step::Failed;
        }
        units[n] = 0;
        const Unit* end = units + n;
        const Unit* rest;
        const kv_stanza::LineKind kind = kv_stanza::classify<Unit>(units, end, is_white, &rest);
        if (kind == kv_stanza::LineKind::Blank || kind == kv_stanza::LineKind::Comment) continue;
        if (kind == kv_stanza::LineKind::Header) {
            clear_entry(f);
            if (mode == Mode::NextEntry) {
                // The stanza ends here; the header is read again by the next
                // stanza move, and further entry moves stay at the end.
                f->linePos = line_start;
                fseeko(in, return_point, SEEK_SET);
                return Step::StanzaEnd;
            }
            kv_stanza::Span<Unit> name;
            if (!kv_stanza::header_name(rest, end, &name)) {
#if KV_BUILD_DVS
                KV_SVC_MSG(dvqlv_client_svc_handle, 0, svc_c_sev_error, WMPSC0164E, bytes);
                fail(f, ZKN_STZ_NO_BRACKET);
#else
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0200E, rest + 1);
                fail(f, DVZIC0201E);
#endif
                // The failing line, for whoever reports where it is.
                f->linePos = line_start;
                return Step::Failed;
            }
            bool ok = true;
            char* text = to_local(name.begin, name.end, &ok);
            if (!ok) {
                fail(f, ZKN_STZ_UNCONVERTIBLE);
                // The failing line, for whoever reports where it is.
                f->linePos = line_start;
                return Step::Failed;
            }
            set_owned(f->stanza, text);
            f->bodyPos = f->linePos = return_point = ftello(in);
            mode = Mode::NextEntry;
            continue;
        }
        if (mode == Mode::NextStanza) continue;
        kv_stanza::Span<Unit> key, value;
        bool has_value = false;
        if (!kv_stanza::split_entry(rest, end, is_white, true, &key, &value, &has_value)) {
#if KV_BUILD_DVS
            KV_SVC_MSG(dvqlv_client_svc_handle, 0, svc_c_sev_error, WMPSC0166E, bytes);
            fail(f, ZKN_STZ_NO_SEPARATOR);
#else
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0198E, rest,
                       f->stanza != nullptr ? f->stanza : "");
            fail(f, DVZIC0199E);
#endif
            // The failing line, for whoever reports where it is.
            f->linePos = line_start;
            return Step::Failed;
        }
        bool ok = true;
        char* key_text = to_local(key.begin, key.end, &ok);
        char* value_text = ok && has_value ? to_local(value.begin, value.end, &ok) : nullptr;
        if (!ok) {
            free(key_text);
            fail(f, ZKN_STZ_UNCONVERTIBLE);
            // The failing line, for whoever reports where it is.
            f->linePos = line_start;
            return Step::Failed;
        }
        set_owned(f->key, key_text);
        set_owned(f->value, value_text);
        f->linePos = line_start;
        return Step::Entry;
    }
    if (ferror(in)) {
        fail(f, ZKN_STZ_READ_FAILED);
        return Step::Failed;
    }
    clear_entry(f);
    f->linePos = ftello(in);
    if (mode != Mode::NextEntry) set_owned(f->stanza, nullptr);
    return Step::FileEnd;
}

}  // namespace zkn_stz

using namespace zkn_stz;

namespace {

// Whether the handle can move: 0 for a null handle.
bool begin(zknStanzaFile* f) {
    if (f == nullptr) return false;
    f->status = 0;
    if (f->stream == nullptr && f->cache == nullptr) {
        f->status = ZKN_STZ_NOT_OPEN;
        return false;
    }
    return true;
}

bool same(const char* a, const char* b) { return a != nullptr && strcmp(a, b) == 0; }

int first_stanza(zknStanzaFile* f) {
    if (f->cache != nullptr) {
        cache_first_stanza(f);
        return 1;
    }
    rewind(f->stream);
    return zkn_zMoveNextLine(f, Mode::NextStanza) != Step::Failed;
}

int next_stanza(zknStanzaFile* f) {
    if (f->cache != nullptr) {
        cache_next_stanza(f);
        return 1;
    }
    return zkn_zMoveNextLine(f, Mode::NextStanza) != Step::Failed;
}

int first_entry(zknStanzaFile* f) {
    if (f->cache != nullptr) {
        cache_first_entry(f);
        return 1;
    }
    if (f->stanza == nullptr) {
        clear_entry(f);
        return 1;
    }
    fseeko(f->stream, f->bodyPos, SEEK_SET);
    return zkn_zMoveNextLine(f, Mode::NextEntry) != Step::Failed;
}

int next_entry(zknStanzaFile* f) {
    if (f->cache != nullptr) {
        cache_next_entry(f);
        return 1;
    }
    if (f->stanza == nullptr) return 1;
    return zkn_zMoveNextLine(f, Mode::NextEntry) != Step::Failed;
}

int find_stanza(zknStanzaFile* f, const char* name) {
    if (same(f->stanza, name)) return first_entry(f);
    if (!first_stanza(f)) return 0;
    while (f->stanza != nullptr) {
        if (strcmp(f->stanza, name) == 0) return 1;
        if (!next_stanza(f)) return 0;
    }
    return 0;
}

int find_entry(zknStanzaFile* f, const char* key) {
    if (same(f->key, key)) return 1;
    if (!first_entry(f)) return 0;
    while (f->key != nullptr) {
        if (strcmp(f->key, key) == 0) return 1;
        if (!next_entry(f)) return 0;
    }
    return 0;
}

bool valid_flags(uint32_t flags) {
    const uint32_t mode = flags & (ZKN_STZ_READ_ONLY | ZKN_STZ_READ_WRITE);
    // Exactly one access mode; a cache is never written.
    return (flags & ~0xFu) == 0 && (mode == ZKN_STZ_READ_ONLY || mode == ZKN_STZ_READ_WRITE) &&
           !((flags & ZKN_STZ_CACHED) != 0 && mode == ZKN_STZ_READ_WRITE);
}

void free_handle(zknStanzaFile* f) {
    if (f->cache != nullptr) {
        free_cache(f->cache);
    } else {
        free(f->stanza);
        free(f->key);
        free(f->value);
    }
    free(f->path);
    free(f);
}

}  // namespace

extern "C" {

zknStanzaFile* zknStzFileOpen(const char* path, uint32_t flags, uint32_t* status) {
    uint32_t ignored;
    if (status == nullptr) status = &ignored;
    if (!valid_flags(flags)) {
        *status = ZKN_STZ_BAD_ARGUMENT;
        return nullptr;
    }
    if (path == nullptr) {
        *status = ZKN_STZ_NULL_ARGUMENT;
        return nullptr;
    }
    auto* f = static_cast<zknStanzaFile*>(calloc(1, sizeof(zknStanzaFile)));
    if (f == nullptr || (f->path = strdup(path)) == nullptr) {
        free(f);
        *status = ZKN_STZ_NO_MEMORY;
        return nullptr;
    }
    f->flags = flags;
    const bool writing = (flags & ZKN_STZ_READ_WRITE) != 0;
    // A configuration edited as root may lie in a directory a daemon's
    // account owns: it is not written through a link or a second name the
    // account planted there.
    int error = 0;
    f->stream = writing ? kv_safe_fopen(path, "r+e", &error) : fopen(path, "re");
    if (f->stream == nullptr) {
        if (!writing) error = errno;
#if KV_BUILD_DVS
        KV_SVC_MSG(dvqlv_client_svc_handle, 0, svc_c_sev_error, WMPSC0162E, path, error);
#else
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0005E, path,
                   zkn_sys_error_lcp_string(error), error);
#endif
        *status = error == EACCES ? ZKN_STZ_PERMISSION : ZKN_STZ_OPEN_FAILED;
        free_handle(f);
        return nullptr;
    }
    const int failure = kv_stanza::lock_whole_file(fileno(f->stream), writing, (flags & ZKN_STZ_NO_WAIT) == 0);
    if (failure != 0) {
        if (failure == EAGAIN) {
            *status = ZKN_STZ_WOULD_BLOCK;
        } else {
#if KV_BUILD_DVS
            KV_SVC_MSG(dvqlv_client_svc_handle, 0, svc_c_sev_error, WMPSC0161E, failure);
#else
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0202E,
                       zkn_sys_error_lcp_string(failure), failure);
#endif
            *status = ZKN_STZ_LOCK_FAILED;
        }
        fclose(f->stream);
        free_handle(f);
        return nullptr;
    }
    if ((flags & ZKN_STZ_CACHED) != 0) {
        const uint32_t st = load_cache(f);
        kv_stanza::unlock_whole_file(fileno(f->stream));
        fclose(f->stream);
        f->stream = nullptr;
        if (st != 0) {
            free_handle(f);
            *status = st;
            return nullptr;
        }
    }
    *status = 0;
    // A syntax error met here stays in the handle's own status.
    zknStzMoveFirstStanza(f);
    return f;
}

void zknStzFileClose(zknStanzaFile* f) {
    if (f == nullptr) return;
    if (f->stream != nullptr) {
        fflush(f->stream);
        kv_stanza::unlock_whole_file(fileno(f->stream));
        fclose(f->stream);
    }
    free_handle(f);
}

int zknStzMoveFirstStanza(zknStanzaFile* f) { return begin(f) ? first_stanza(f) : 0; }

int zknStzMoveNextStanza(zknStanzaFile* f) { return begin(f) ? next_stanza(f) : 0; }

int zknStzMoveStanza(zknStanzaFile* f, const char* name) {
    if (!begin(f)) return 0;
    if (name == nullptr) {
        f->status = ZKN_STZ_NULL_ARGUMENT;
        return 0;
    }
    return find_stanza(f, name);
}

int zknStzMoveFirstEntry(zknStanzaFile* f) { return begin(f) ? first_entry(f) : 0; }

int zknStzMoveNextEntry(zknStanzaFile* f) { return begin(f) ? next_entry(f) : 0; }

int zknStzMoveEntryInStanza(zknStanzaFile* f, const char* key) {
    if (!begin(f)) return 0;
    if (key == nullptr) {
        f->status = ZKN_STZ_NULL_ARGUMENT;
        return 0;
    }
    return find_entry(f, key);
}

int zknStzIterateEntryInStanza(zknStanzaFile* f, const char* key) {
    if (!begin(f)) return 0;
    if (key == nullptr) {
        f->status = ZKN_STZ_NULL_ARGUMENT;
        return 0;
    }
    // In the cache a move past the end starts the stanza again; iterating
    // ends there instead.
    if (f->key == nullptr) return 0;
    do {
        if (!next_entry(f)) return 0;
        if (same(f->key, key)) return 1;
    } while (f->key != nullptr);
    return 0;
}

int zknStzMoveEntry(zknStanzaFile* f, const char* stanza, const char* key) {
    if (!begin(f)) return 0;
    if (stanza == nullptr || key == nullptr) {
        f->status = ZKN_STZ_NULL_ARGUMENT;
        return 0;
    }
    return find_stanza(f, stanza) && find_entry(f, key);
}

int zknStzStanzaSize(zknStanzaFile* f) {
    if (f == nullptr || f->status != 0 || f->stanza == nullptr || f->key == nullptr) return 0;
    if (!begin(f)) return 0;
    char* here = strdup(f->key);
    if (here == nullptr) {
        f->status = ZKN_STZ_NO_MEMORY;
        return 0;
    }
    int count = 0;
    if (first_entry(f)) {
        while (f->key != nullptr) {
            ++count;
            if (f->cache != nullptr && f->cache->entry->next == nullptr) break;
            if (!next_entry(f)) break;
        }
        if (f->status == 0) find_entry(f, here);
    }
    free(here);
    return count;
}

int zknStzValidate(zknStanzaFile* f) {
    if (!begin(f)) return 0;
    if (f->cache != nullptr) {
        // The cache holds only what was read with every check.
        cache_first_stanza(f);
        while (f->stanza != nullptr) cache_next_stanza(f);
        return 1;
    }
    rewind(f->stream);
    for (;;) {
        const Step step = zkn_zMoveNextLine(f, Mode::EveryLine);
        if (step == Step::Failed) return 0;
        if (step == Step::FileEnd) {
            free(f->stanza);
            f->stanza = nullptr;
            return 1;
        }
    }
}

}  // extern "C"
