// Comma-separated records: see csv_record.h. The reader is a state machine
// over one character at a time; a state either takes the character (reads
// the next one) or keeps it for the next state.
#include "tarnel/csv_record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAbsent = SIZE_MAX;

enum State {
    State__StartRecord,
    State__StartField,
    State__EmptyField,
    State__QuotedField,
    State__QuotedField_FoundQuote,
    State__QuotedField_IgnoreTrailing,
    State__UnquotedField,
    State__EndField,
    State__EndRecord,
};

AutoBuffer* buffer_new(size_t size) {
    auto* b = static_cast<AutoBuffer*>(std::malloc(sizeof(AutoBuffer)));
    if (b == nullptr) return nullptr;
    b->size = size;
    b->start = size > 0 ? std::malloc(size) : nullptr;
    if (size > 0 && b->start == nullptr) {
        std::free(b);
        return nullptr;
    }
    return b;
}

void buffer_free(AutoBuffer* b) {
    if (b == nullptr) return;
    std::free(b->start);
    std::free(b);
}

// Room for at least `needed` bytes: the size doubles (or becomes 64) until
// it is enough.
bool buffer_reserve(AutoBuffer* b, size_t needed) {
    if (needed <= b->size) return true;
    size_t size = b->size;
    while (size < needed) {
        const size_t next = size == 0 ? 64 : size * 2;
        if (next <= size) return false;
        size = next;
    }
    void* grown = std::realloc(b->start, size);
    if (grown == nullptr) return false;
    b->start = grown;
    b->size = size;
    return true;
}

struct Builder {
    CsvRecord* record;
    size_t used = 0;  // bytes stored in the field buffer

    bool store(char c) {
        if (!buffer_reserve(record->fieldBuffer, used + 1)) return false;
        static_cast<char*>(record->fieldBuffer->start)[used++] = c;
        return true;
    }
    size_t* offsets() const { return static_cast<size_t*>(record->fieldOffset->start); }
    bool addField(size_t offset) {
        if (!buffer_reserve(record->fieldOffset, (record->fieldCount + 1) * sizeof(size_t))) return false;
        offsets()[record->fieldCount++] = offset;
        return true;
    }
};

CsvRecord* record_new() {
    auto* r = static_cast<CsvRecord*>(std::calloc(1, sizeof(CsvRecord)));
    if (r == nullptr) return nullptr;
    r->fieldBuffer = buffer_new(256);
    r->fieldOffset = buffer_new(128);
    if (r->fieldBuffer == nullptr || r->fieldOffset == nullptr) {
        CsvRecordDestroy(r);
        return nullptr;
    }
    static_cast<size_t*>(r->fieldOffset->start)[0] = 0;
    r->fieldCount = 1;
    return r;
}

bool needs_quotes(const char* field) {
    if (*field == '\0') return true;
    return std::strpbrk(field, "\r\n\",") != nullptr;
}

}  // namespace

extern "C" {

CsvRecord* CsvRecordRead(FILE* csvFile) {
    if (csvFile == nullptr) return nullptr;
    CsvRecord* record = record_new();
    if (record == nullptr) return nullptr;
    Builder b{record};
    auto next = [&]() {
        const int c = getc(csvFile);
        if (c == '\n') ++record->lineCount;
        return c;
    };
    auto fail = [&]() -> CsvRecord* {
        CsvRecordDestroy(record);
        return nullptr;
    };
    int c = next();
    State state = State__StartRecord;
    for (;;) {
        switch (state) {
            case State__StartRecord:
                if (c == EOF) return fail();
                state = State__StartField;
                break;
            case State__StartField:
                if (c == '\n' || c == ',' || c == EOF) {
                    state = State__EmptyField;
                } else if (c == '"') {
                    c = next();
                    state = State__QuotedField;
                } else {
                    state = State__UnquotedField;
                }
                break;
            case State__EmptyField:
                b.offsets()[record->fieldCount - 1] = kAbsent;
                state = State__EndField;
                break;
            case State__QuotedField:
                if (c == '"') {
                    c = next();
                    state = State__QuotedField_FoundQuote;
                } else if (c == EOF) {
                    state = State__EndField;
                } else {
                    if (!b.store(static_cast<char>(c))) return fail();
                    c = next();
                }
                break;
            case State__QuotedField_FoundQuote:
                if (c == '\n' || c == ',' || c == EOF) {
                    state = State__EndField;
                } else if (c == '"') {
                    if (!b.store('"')) return fail();
                    c = next();
                    state = State__QuotedField;
                } else {
                    c = next();
                    state = State__QuotedField_IgnoreTrailing;
                }
                break;
            case State__QuotedField_IgnoreTrailing:
                if (c == '\n' || c == ',' || c == EOF) {
                    state = State__EndField;
                } else {
                    c = next();
                }
                break;
            case State__UnquotedField:
                if (c == '\n' || c == ',' || c == EOF) {
                    state = State__EndField;
                } else {
                    if (!b.store(static_cast<char>(c))) return fail();
                    c = next();
                }
                break;
            case State__EndField:
                if (!b.store('\0')) return fail();
                if (c == EOF || c == '\n') return record;
                // A comma: the next field starts after this one's zero byte.
                if (!b.addField(b.used)) return fail();
                c = next();
                state = State__StartField;
                break;
            case State__EndRecord:
                return record;
        }
    }
}

size_t CsvRecordFields(const CsvRecord* record) { return record != nullptr ? record->fieldCount : 0; }

size_t CsvRecordLines(const CsvRecord* record) { return record != nullptr ? record->lineCount : 0; }

const char* CsvRecordFieldEx(const CsvRecord* record, size_t fieldNumber) {
    if (record == nullptr || fieldNumber >= record->fieldCount) return nullptr;
    const size_t offset = static_cast<const size_t*>(record->fieldOffset->start)[fieldNumber];
    if (offset == kAbsent) return nullptr;
    return static_cast<const char*>(record->fieldBuffer->start) + offset;
}

const char* CsvRecordField(const CsvRecord* record, size_t fieldNumber) {
    const char* field = CsvRecordFieldEx(record, fieldNumber);
    return field != nullptr ? field : "";
}

CsvRecord* CsvRecordDuplicate(const CsvRecord* record) {
    if (record == nullptr) return nullptr;
    auto* copy = static_cast<CsvRecord*>(std::calloc(1, sizeof(CsvRecord)));
    if (copy == nullptr) return nullptr;
    copy->lineCount = record->lineCount;
    copy->fieldCount = record->fieldCount;
    copy->fieldBuffer = buffer_new(record->fieldBuffer->size);
    copy->fieldOffset = buffer_new(record->fieldOffset->size);
    if (copy->fieldBuffer == nullptr || copy->fieldOffset == nullptr) {
        CsvRecordDestroy(copy);
        return nullptr;
    }
    if (record->fieldBuffer->size > 0) {
        std::memcpy(copy->fieldBuffer->start, record->fieldBuffer->start, record->fieldBuffer->size);
    }
    if (record->fieldOffset->size > 0) {
        std::memcpy(copy->fieldOffset->start, record->fieldOffset->start, record->fieldOffset->size);
    }
    return copy;
}

void CsvRecordDestroy(CsvRecord* record) {
    if (record == nullptr) return;
    buffer_free(record->fieldBuffer);
    buffer_free(record->fieldOffset);
    std::free(record);
}

void CsvRecordWrite(FILE* out, const CsvRecord* record) {
    for (size_t i = 0; i < CsvRecordFields(record); ++i) {
        if (i > 0) std::fputc(',', out);
        CsvFieldWrite(out, CsvRecordField(record, i));
    }
    CsvEndOfRecordWrite(out);
}

void CsvFieldWrite(FILE* out, const char* field) {
    if (field == nullptr) return;
    if (needs_quotes(field)) {
        CsvFieldWriteQuoted(out, field);
    } else {
        std::fputs(field, out);
    }
}

void CsvFieldWriteQuoted(FILE* out, const char* field) {
    std::fputc('"', out);
    for (const char* p = field != nullptr ? field : ""; *p != '\0'; ++p) {
        if (*p == '"') std::fputc('"', out);
        std::fputc(*p, out);
    }
    std::fputc('"', out);
}

void CsvEndOfRecordWrite(FILE* out) { std::fputc('\n', out); }

}  // extern "C"
