/* Comma-separated records on standard I/O streams. Fields are separated by
 * commas and records by line feeds; a field that starts with a double quote
 * is quoted, may hold commas and line feeds, and writes a double quote as
 * two; characters between a closing quote and the next comma or line feed
 * are dropped; a quote inside an unquoted field is an ordinary character;
 * an empty unquoted field is absent, an empty quoted field present and
 * empty; an empty line is a record of one absent field; a carriage return
 * is an ordinary character. No header handling, no trimming. */
#ifndef TARNEL_CSV_RECORD_H
#define TARNEL_CSV_RECORD_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Storage that doubles (or becomes 64 bytes) when a request needs more. */
typedef struct AutoBuffer {
    size_t size;
    void* start;
} AutoBuffer;

typedef struct CsvRecord {
    size_t lineCount;        /* line feeds read for this record */
    size_t fieldCount;
    AutoBuffer* fieldBuffer; /* the fields' characters, each ending with a zero byte */
    AutoBuffer* fieldOffset; /* one size_t per field: its start, all bits set when absent */
} CsvRecord;

/* The next record; NULL at the end of input, for a NULL stream, or when
 * memory is exhausted. */
CsvRecord* CsvRecordRead(FILE* csvFile);
size_t CsvRecordFields(const CsvRecord* record);
size_t CsvRecordLines(const CsvRecord* record);
/* NULL for an absent field or a number at or beyond the count. */
const char* CsvRecordFieldEx(const CsvRecord* record, size_t fieldNumber);
/* As CsvRecordFieldEx with "" for NULL. */
const char* CsvRecordField(const CsvRecord* record, size_t fieldNumber);
CsvRecord* CsvRecordDuplicate(const CsvRecord* record);
void CsvRecordDestroy(CsvRecord* record);

/* Every field (absent ones as empty texts), commas between, a line feed. */
void CsvRecordWrite(FILE* out, const CsvRecord* record);
/* Nothing for NULL; quoted when empty or holding CR, LF, '"' or ','. */
void CsvFieldWrite(FILE* out, const char* field);
void CsvFieldWriteQuoted(FILE* out, const char* field);
void CsvEndOfRecordWrite(FILE* out);

#ifdef __cplusplus
}
#endif
#endif
