/* Reader and editor of stanza configuration files in the local code page.
 * A handle carries a cursor (current stanza, current entry) whose names and
 * value callers read from the handle after each move; a file opened for
 * writing is edited in place, line by line, under an exclusive record lock.
 * Every operation sets the handle's status (0: no error). */
#ifndef ZKN_STANZA_FILE_H
#define ZKN_STANZA_FILE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags. */
#define ZKN_STZ_READ_ONLY 0x1u
#define ZKN_STZ_READ_WRITE 0x2u
#define ZKN_STZ_NO_WAIT 0x4u /* a lock held elsewhere fails at once */
#define ZKN_STZ_CACHED 0x8u  /* the whole file in memory; read-only */

/* Statuses: the plug-in's in the shared builds, the session client's in the
 * session library's build. */
#if KV_BUILD_DVS
#define ZKN_STZ_OPEN_FAILED 0x38c520a8u
#define ZKN_STZ_NOT_OPEN 0x38c520aau
#define ZKN_STZ_NULL_ARGUMENT 0x38c520a7u
#define ZKN_STZ_READ_FAILED 0x38c520afu
#define ZKN_STZ_UPDATE_FAILED 0x38c520adu
#define ZKN_STZ_NO_SEPARATOR 0x38c520abu
#define ZKN_STZ_NO_BRACKET 0x38c520abu
#define ZKN_STZ_LOCK_FAILED 0x38c520a8u
#define ZKN_STZ_READ_ONLY_HANDLE 0x38c520aeu
#define ZKN_STZ_BAD_ARGUMENT 0x38c520a7u
#define ZKN_STZ_WOULD_BLOCK 0x38c520a9u
#define ZKN_STZ_PERMISSION 0x38c520a8u
#define ZKN_STZ_NO_MEMORY 0x38c52097u
#define ZKN_STZ_NOT_PRESENT 0x38c520abu
#define ZKN_STZ_UNCONVERTIBLE 0x38c520acu
#else
#define ZKN_STZ_OPEN_FAILED 0x35f020c0u
#define ZKN_STZ_NOT_OPEN 0x35f020c2u
#define ZKN_STZ_NULL_ARGUMENT 0x35f020c3u
#define ZKN_STZ_READ_FAILED 0x35f020c4u
#define ZKN_STZ_UPDATE_FAILED 0x35f020c5u
#define ZKN_STZ_NO_SEPARATOR 0x35f020c7u
#define ZKN_STZ_NO_BRACKET 0x35f020c9u
#define ZKN_STZ_LOCK_FAILED 0x35f020cbu
#define ZKN_STZ_READ_ONLY_HANDLE 0x35f020ccu
#define ZKN_STZ_BAD_ARGUMENT 0x35f020cdu
#define ZKN_STZ_WOULD_BLOCK 0x35f020ceu
#define ZKN_STZ_PERMISSION 0x35f020cfu
#define ZKN_STZ_NO_MEMORY 0x35f020d0u
#define ZKN_STZ_NOT_PRESENT 0x35f020d2u

#define ZKN_STZ_UNCONVERTIBLE 0x35f02039u
#endif

struct zknStzCache;

/* The handle; callers read the stanza name, key, value and status. */
typedef struct zknStanzaFile {
    FILE* stream;        /* none once a cached file has been loaded */
    char* path;          /* owned copy */
    uint32_t flags;      /* open flags */
    uint32_t status;     /* of the last operation */
    int64_t bodyPos;     /* where the current stanza's lines begin */
    int64_t linePos;     /* where the current line begins */
    char* value;         /* the current entry's value, or null */
    char* stanza;        /* the current stanza, null past the last one */
    char* key;           /* the current entry, null at the end of a stanza */
    struct zknStzCache* cache; /* the file in memory (flag 8) */
} zknStanzaFile;

zknStanzaFile* zknStzFileOpen(const char* path, uint32_t flags, uint32_t* status);
void zknStzFileClose(zknStanzaFile* f);

int zknStzMoveFirstStanza(zknStanzaFile* f);
int zknStzMoveNextStanza(zknStanzaFile* f);
int zknStzMoveStanza(zknStanzaFile* f, const char* name);
int zknStzMoveFirstEntry(zknStanzaFile* f);
int zknStzMoveNextEntry(zknStanzaFile* f);
int zknStzMoveEntryInStanza(zknStanzaFile* f, const char* key);
int zknStzIterateEntryInStanza(zknStanzaFile* f, const char* key);
int zknStzMoveEntry(zknStanzaFile* f, const char* stanza, const char* key);
int zknStzStanzaSize(zknStanzaFile* f);
int zknStzValidate(zknStanzaFile* f);

/* Edits (handles opened with flag 2). */
int zknStzChangeValue(zknStanzaFile* f, const char* value);
int zknStzInsertEntry(zknStanzaFile* f, const char* key, const char* value);
int zknStzAddEntry(zknStanzaFile* f, const char* key, const char* value);
int zknStzDeleteCurrentEntry(zknStanzaFile* f);
int zknStzDeleteEntry(zknStanzaFile* f, const char* stanza, const char* key);
int zknStzAddStanza(zknStanzaFile* f, const char* name);

#ifdef __cplusplus
}
#endif
#endif
