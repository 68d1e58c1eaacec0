// The whole stanza file in memory: read once under the lock, then walked
// without the file. Stanzas are kept newest first, so that of several
// stanzas with one name the last of the file is found.
#include <stdlib.h>
#include <string.h>

#include "zkn_stanza_internal.h"

namespace zkn_stz {
namespace {

void show(zknStanzaFile* f) {
    zknStzCache* c = f->cache;
    f->stanza = c->current != nullptr ? c->current->name : nullptr;
    f->key = c->entry != nullptr ? c->entry->key : nullptr;
    f->value = c->entry != nullptr ? c->entry->value : nullptr;
}

void free_entries(zknStzEntry* e) {
    while (e != nullptr) {
        zknStzEntry* next = e->next;
        free(e->key);
        free(e->value);
        free(e);
        e = next;
    }
}

}  // namespace

void free_cache(zknStzCache* cache) {
    if (cache == nullptr) return;
    for (zknStzStanza* s = cache->first; s != nullptr;) {
        zknStzStanza* next = s->next;
        free_entries(s->first);
        free(s->name);
        free(s);
        s = next;
    }
    free(cache);
}

uint32_t load_cache(zknStanzaFile* f) {
    auto* cache = static_cast<zknStzCache*>(calloc(1, sizeof(zknStzCache)));
    if (cache == nullptr) return ZKN_STZ_NO_MEMORY;
    rewind(f->stream);
    Step step = zkn_zMoveNextLine(f, Mode::NextStanza);
    bool no_memory = false;
    while (step != Step::Failed && f->stanza != nullptr && !no_memory) {
        auto* stanza = static_cast<zknStzStanza*>(calloc(1, sizeof(zknStzStanza)));
        if (stanza == nullptr || (stanza->name = strdup(f->stanza)) == nullptr) {
            free(stanza);
            no_memory = true;
            break;
        }
        stanza->next = cache->first;
        cache->first = stanza;
        zknStzEntry** tail = &stanza->first;
        while (step == Step::Entry) {
            auto* entry = static_cast<zknStzEntry*>(calloc(1, sizeof(zknStzEntry)));
            if (entry == nullptr) {
                no_memory = true;
                break;
            }
            // The node takes the cursor's key and value.
            entry->key = f->key;
            entry->value = f->value;
            f->key = f->value = nullptr;
            *tail = entry;
            tail = &entry->next;
            step = zkn_zMoveNextLine(f, Mode::NextEntry);
        }
        if (step == Step::Failed || no_memory) break;
        step = zkn_zMoveNextLine(f, Mode::NextStanza);
    }
    // A syntax error ends the loading: what was read so far stays (the
    // message is logged). The cursor's strings are the reader's own.
    clear_entry(f);
    free(f->stanza);
    f->stanza = nullptr;
    if (no_memory) {
        free_cache(cache);
        return ZKN_STZ_NO_MEMORY;
    }
    f->cache = cache;
    f->status = 0;
    return 0;
}

void cache_first_stanza(zknStanzaFile* f) {
    f->cache->current = f->cache->first;
    cache_first_entry(f);
}

void cache_next_stanza(zknStanzaFile* f) {
    if (f->cache->current != nullptr) f->cache->current = f->cache->current->next;
    cache_first_entry(f);
}

void cache_first_entry(zknStanzaFile* f) {
    f->cache->entry = f->cache->current != nullptr ? f->cache->current->first : nullptr;
    show(f);
}

// Past the end of a stanza the walk starts again at its first entry.
void cache_next_entry(zknStanzaFile* f) {
    zknStzCache* c = f->cache;
    if (c->entry != nullptr)
        c->entry = c->entry->next;
    else if (c->current != nullptr)
        c->entry = c->current->first;
    show(f);
}

}  // namespace zkn_stz
