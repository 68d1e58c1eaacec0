/* Read-only reader of stanza configuration files:
 *
 *     # comment before the entry
 *     [stanza name]
 *     key = value   # note
 *
 * A cursor stands on a stanza header or on one entry of the current stanza;
 * after each move the caller reads the fields of the reader directly. All
 * texts belong to the reader and stay valid only until the next move or the
 * close. End conditions are not errors: `key` NULL is the end of the current
 * stanza, `stanza` NULL the end of the file, `error` non-NULL a parse error. */
#ifndef KV_STANZA_H
#define KV_STANZA_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags. */
#define STZ_FLAG_READ 0x1u    /* required */
#define STZ_FLAG_NOWAIT 0x4u  /* fail at once when another process holds a conflicting lock */
#define STZ_FLAG_LITERAL 0x8u /* "#" inside a value does not start a comment */

/* Error codes (status of stzFileOpen, argument of stzGetErrorDescription). */
#define STZ_ERR_NOT_OPEN 1
#define STZ_ERR_NULL_ARGUMENT 2
#define STZ_ERR_READ 3
#define STZ_ERR_REPLACE 4
#define STZ_ERR_NO_SEPARATOR 5
#define STZ_ERR_NO_BRACKET 6
#define STZ_ERR_LOCK 8
#define STZ_ERR_READ_ONLY 9
#define STZ_ERR_OPEN 10
#define STZ_ERR_INVALID_ARGUMENT 11
#define STZ_ERR_WOULD_BLOCK 12
#define STZ_ERR_PERMISSION 13
#define STZ_ERR_NO_MEMORY 14

/* The reader; the fields and their order are part of the interface. */
typedef struct stanzaFile {
    FILE* stream;         /* NULL only when the file is not open */
    uint32_t flags;       /* open flags */
    const char* error;    /* description of the last error, NULL after a clean move */
    int64_t stanzaStart;  /* just after the current stanza's header line */
    int64_t linePos;      /* start of the line the cursor last stopped on */
    char* value;          /* NULL for an empty value or no entry */
    char* stanza;         /* NULL before the first and after the last stanza */
    char* key;            /* NULL past the last entry of the stanza */
    char* comment;        /* comment lines before the entry, joined by "\n" */
} stanzaFile;

/* Opens for reading under a shared lock and moves to the first stanza. NULL
 * and the error code in *status on failure; a parse error met on the first
 * move is left in `error`, not in the status. The path is walked without
 * following a link another account could have planted (kv/kv_safe_path.h):
 * a file such a link leads to, or one that is no regular file in a
 * directory another account may write, is not opened (STZ_ERR_OPEN). */
stanzaFile* stzFileOpen(const char* path, uint32_t flags, unsigned long* status);
/* The same on a descriptor open for reading (a text made in memory), which
 * the reader takes over: it is closed with the reader, or on failure. */
stanzaFile* stzFileOpenDescriptor(int fd, uint32_t flags, unsigned long* status);
/* Drops the lock, closes the file and frees the reader. */
void stzFileClose(stanzaFile* reader);

void stzMoveFirstStanza(stanzaFile* reader);
/* Next stanza header, on to its first entry. 0 on a parse error. */
int stzMoveNextStanza(stanzaFile* reader);
/* First stanza of that name (case-sensitive); 1 when found. */
int stzMoveStanza(stanzaFile* reader, const char* name);
void stzMoveFirstEntry(stanzaFile* reader);
/* Next entry of the current stanza. 0 on a parse error. */
int stzMoveNextEntry(stanzaFile* reader);
/* An entry with that key in the current stanza; 1 when found. */
int stzMoveEntryInStanza(stanzaFile* reader, const char* key);
int stzMoveEntry(stanzaFile* reader, const char* stanza, const char* key);
/* Number of entries of the current stanza; the cursor is put back on the
 * first entry bearing the current key. */
int stzStanzaSize(stanzaFile* reader);
/* Reads the whole file for its first malformed line: a stanza header
 * without its "]", or a line that is neither blank, a comment, a header nor
 * "key = value" (text before the first header included, which the moves
 * above pass over). 0 when every line is well formed; else the error code
 * (STZ_ERR_NO_BRACKET, STZ_ERR_NO_SEPARATOR, or the open or read failure),
 * with the line's number (from 1) in *line and its text, control characters
 * shown as "?", cut to size - 1 bytes, in text. */
unsigned long stzCheckFile(const char* path, unsigned long* line, char* text, size_t size);
/* Reads the whole file for a stanza whose header comes twice (names
 * compared exactly): a reader would take the first and pass over the
 * second without a word. 1 when there is one, with the name of the first
 * such stanza (cut to size - 1 bytes) and the numbers (from 1) of its first
 * and second header lines; 0 when every stanza comes once or the file
 * cannot be read (whoever loads it reports that). */
int stzFindRepeatedStanza(const char* path, char* name, size_t size, unsigned long* first, unsigned long* second);
/* Description of an error code; not to be freed. */
const char* stzGetErrorDescription(unsigned long code);
/* Where the descriptions come from: the library that owns the reader's
 * messages gives, once while the process starts, a function that returns
 * for any code a text living as long as the process (its "unknown" text for
 * a code it does not know). The reader itself knows no message, so that it
 * stands below every library that reads stanza files. Without one, every
 * description is "" (never NULL: `error` non-NULL still marks the error). */
typedef const char* (*stzDescribeFn)(unsigned long code);
void stzSetErrorDescriber(stzDescribeFn describe);

#ifdef __cplusplus
}
#endif
#endif
