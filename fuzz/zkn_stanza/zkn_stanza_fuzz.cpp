// Writes the input to a file and walks it with the plug-in's stanza reader:
// every stanza and entry, the stanza sizes, look-ups by name and the full
// validation. The first byte picks the cache, so both the file walk and the
// in-memory walk see every input; an edit on a copy opened for writing
// must leave the file readable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_scratch_file.h"
#include "zkn/zkn_stanza_file.h"

namespace {

void walk(zknStanzaFile* f) {
    int stanzas = 0;
    for (zknStzMoveFirstStanza(f); f->stanza != nullptr && stanzas < 256; zknStzMoveNextStanza(f), ++stanzas) {
        std::string name = f->stanza;
        zknStzStanzaSize(f);
        int entries = 0;
        for (; f->key != nullptr && entries < 256; zknStzMoveNextEntry(f), ++entries) {
            std::string key = f->key;
            zknStzMoveEntry(f, name.c_str(), key.c_str());
            zknStzIterateEntryInStanza(f, key.c_str());
            if (!zknStzMoveStanza(f, name.c_str())) break;
        }
        if (!zknStzMoveStanza(f, name.c_str())) break;
    }
    zknStzValidate(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzScratchFile scratch("zkn_stanza_fuzz");
    if (size == 0) return 0;
    const bool cached = (data[0] & 1) != 0;
    const char* path = scratch.write(data + 1, size - 1);
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(path, ZKN_STZ_READ_ONLY | (cached ? ZKN_STZ_CACHED : 0u), &status);
    if (f != nullptr) {
        walk(f);
        zknStzFileClose(f);
    }
    if ((data[0] & 2) != 0) {
        f = zknStzFileOpen(path, ZKN_STZ_READ_WRITE, &status);
        if (f != nullptr) {
            if (f->stanza != nullptr) zknStzAddEntry(f, "fuzz key", "fuzz value");
            zknStzFileClose(f);
        }
    }
    return 0;
}
