// Reads every record of the input, touches every field, and checks that a
// record written back reads as the same fields (an absent field comes back
// empty).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarnel/csv_record.h"

namespace {

std::vector<std::string> fields_of(const CsvRecord* r) {
    std::vector<std::string> out;
    for (size_t i = 0; i < CsvRecordFields(r); ++i) out.emplace_back(CsvRecordField(r, i));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (in == nullptr) return 0;
    int records = 0;
    while (CsvRecord* r = CsvRecordRead(in)) {
        if (++records > 100000) abort();  // a reader that stops advancing
        const std::vector<std::string> fields = fields_of(r);
        for (size_t i = 0; i < CsvRecordFields(r); ++i) {
            if (const char* f = CsvRecordFieldEx(r, i)) {
                volatile size_t n = std::strlen(f);
                (void)n;
            }
        }
        CsvRecord* copy = CsvRecordDuplicate(r);
        if (copy == nullptr || fields_of(copy) != fields) abort();
        CsvRecordDestroy(copy);

        char* text = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&text, &length);
        CsvRecordWrite(out, r);
        std::fclose(out);
        FILE* back = fmemopen(text, length, "r");
        CsvRecord* again = CsvRecordRead(back);
        // Fields holding a zero byte are cut there when written; compare
        // what text survives.
        std::vector<std::string> expected;
        for (const std::string& f : fields) expected.push_back(std::string(f.c_str()));
        if (again == nullptr || fields_of(again) != expected) abort();
        CsvRecordDestroy(again);
        std::fclose(back);
        std::free(text);
        CsvRecordDestroy(r);
    }
    std::fclose(in);
    return 0;
}
