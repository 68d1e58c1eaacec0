// Writes the input to a file and walks it with the stanza reader the way the
// configuration loader does: every stanza, every entry, the size of each
// stanza and the look-ups by name. The first byte picks the open flags. The
// whole-file check runs on the same file: a file it passes walks cleanly.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_scratch_file.h"
#include "kv/kv_stanza.h"

namespace {

FuzzScratchFile& scratch() {
    static FuzzScratchFile file("stanza_fuzz");
    return file;
}

// Touches every text the reader hands out so that a dangling or unterminated
// one is caught where it is read.
void touch(const stanzaFile* r) {
    const char* const texts[] = {r->stanza, r->key, r->value, r->comment, r->error};
    for (const char* text : texts) {
        if (text != nullptr) {
            volatile std::size_t length = std::strlen(text);
            (void)length;
        }
    }
}

// Bounds the walk: a reader that stops advancing shows up as an abort
// instead of a hang.
constexpr int kMaxSteps = 100000;

// Returns false when the walk met a parse error.
bool walk(stanzaFile* r) {
    int steps = 0;
    bool haveFirst = false;
    std::string firstStanza;
    int firstCount = 0;
    bool firstClean = false;
    std::string lastStanza;
    std::string lastKey;
    bool clean = true;
    while (r->stanza != nullptr && r->error == nullptr) {
        touch(r);
        lastStanza = r->stanza;
        int count = 0;
        bool entriesClean = true;
        while (r->key != nullptr) {
            touch(r);
            lastKey = r->key;
            ++count;
            if (++steps > kMaxSteps) abort();
            if (!stzMoveNextEntry(r)) {
                entriesClean = false;
                break;
            }
        }
        if (!haveFirst) {
            haveFirst = true;
            firstStanza = lastStanza;
            firstCount = count;
            firstClean = entriesClean;
        }
        if (!entriesClean || !stzMoveNextStanza(r)) {
            clean = false;
            break;
        }
        if (++steps > kMaxSteps) abort();
    }
    touch(r);
    if (!haveFirst) return clean;

    // The look-ups by name find what the walk saw, and the size of a stanza
    // is the number of entries the walk met in it.
    if (!stzMoveStanza(r, firstStanza.c_str())) abort();
    touch(r);
    stzMoveFirstEntry(r);
    touch(r);
    if (clean && firstClean) {
        if (firstCount == 0) {
            if (r->key != nullptr) abort();
        } else if (stzStanzaSize(r) != firstCount) {
            abort();
        }
        touch(r);
    }
    if (!stzMoveStanza(r, lastStanza.c_str())) abort();
    if (!lastKey.empty() && stzMoveEntry(r, lastStanza.c_str(), lastKey.c_str())) touch(r);
    return clean;
}

// The reader splits lines longer than its buffer and stops at a NUL byte;
// the check reads whole lines. Only inputs without either are compared.
bool comparable(const std::uint8_t* data, std::size_t size) {
    std::size_t line = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) return false;
        line = data[i] == '\n' ? 0 : line + 1;
        if (line >= 4000) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint32_t flags = STZ_FLAG_READ | ((data[0] & 1) != 0 ? STZ_FLAG_LITERAL : 0u);
    const char* path = scratch().write(data + 1, size - 1);
    unsigned long status = 0;
    stanzaFile* r = stzFileOpen(path, flags, &status);
    if (r == nullptr) abort();  // the file exists and is readable
    const bool clean = walk(r);
    stzFileClose(r);
    unsigned long line = 0;
    char text[64];
    const unsigned long check = stzCheckFile(path, &line, text, sizeof text);
    volatile std::size_t length = std::strlen(text);
    (void)length;
    if ((check == 0) != (line == 0)) abort();
    if (check == 0 && !clean && comparable(data + 1, size - 1)) abort();
    return 0;
}
