// What the stanza file's reader, cache and editor share.
#ifndef ZKN_STANZA_INTERNAL_H
#define ZKN_STANZA_INTERNAL_H

#include <stddef.h>
#include <stdio.h>

#include "zkn/zkn_stanza_file.h"

struct zknStzEntry {
    char* key;
    char* value;
    zknStzEntry* next;
};

struct zknStzStanza {
    char* name;
    zknStzEntry* first;
    zknStzStanza* next;
};

// Stanzas stand in reverse file order, entries in file order.
struct zknStzCache {
    zknStzStanza* first;
    zknStzStanza* current;
    zknStzEntry* entry;
};

namespace zkn_stz {

// Bytes of one line, newline included; a longer line reads as several.
constexpr size_t kLineLimit = 2048;

enum class Mode { NextEntry, NextStanza, EveryLine };
enum class Step { Failed, Entry, StanzaEnd, FileEnd };

// The line parser behind every move on a file that is not cached.
Step zkn_zMoveNextLine(zknStanzaFile* f, Mode mode);
// Clears the cursor and puts the file position at the end (after an error).
void fail(zknStanzaFile* f, uint32_t status);
void clear_entry(zknStanzaFile* f);

// Loads every stanza of the open file into a new cache; 0 or a status.
uint32_t load_cache(zknStanzaFile* f);
void free_cache(zknStzCache* cache);
// Cursor moves over the cache.
void cache_first_stanza(zknStanzaFile* f);
void cache_next_stanza(zknStanzaFile* f);
void cache_first_entry(zknStanzaFile* f);
void cache_next_entry(zknStanzaFile* f);

// Replaces the bytes [start, end) of the file with text; 0 or a status.
uint32_t zkn_zReplaceText(zknStanzaFile* f, int64_t start, int64_t end, const char* text, size_t length);

}  // namespace zkn_stz

extern "C" {
// Writes the copied-back tail of an edit; tests replace it to make the
// write fail half-way.
extern size_t (*zkn_stz_copy_back_write)(const void* data, size_t length, FILE* stream);
}

#endif
