// The stanza-file editor loading fuzzed files. What loads must save, and
// what was saved must load again with the same stanzas and entries; a
// second round must write the same bytes (a later one where a stanza
// without entries gains its one blank line, or an indented header becomes
// one), and no comment or entry line may be lost or changed beyond its
// surrounding white space. Edits made after the
// load (an entry added, a stanza added, an entry removed) must be found in
// the file read back.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_scratch_file.h"
#include "kv/kv_svc.h"
#include "zkn/config/zkn_config_file.h"

namespace {

// A failed expectation aborts like a crash and names its line.
[[noreturn]] void failed(int line) {
    fprintf(stderr, "expectation of line %d failed\n", line);
    abort();
}
#define check(condition) ((condition) ? (void)0 : failed(__LINE__))

FuzzScratchFile& scratch() {
    static FuzzScratchFile file("zkn_config_file_fuzz");
    return file;
}

std::string saved(const ZKNConfigFile& config) {
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    check(stream != nullptr);
    check(config.save(stream) == 0);
    check(fclose(stream) == 0);
    std::string text(data, size);
    free(data);
    return text;
}

uint32_t loadText(ZKNConfigFile& config, const std::string& text) {
    return config.load(scratch().write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string trimmed(const std::string& line) {
    size_t b = 0;
    size_t e = line.size();
    while (b < e && isspace(static_cast<unsigned char>(line[b]))) ++b;
    while (e > b && isspace(static_cast<unsigned char>(line[e - 1]))) --e;
    return line.substr(b, e - b);
}

// The lines of a file as the editor must keep them: white space around
// them aside, and without the blank lines directly before a stanza's name
// (a header, or the first line that is neither blank nor a comment), which
// saving writes anew.
std::vector<std::string> keptLines(const std::string& text) {
    std::vector<std::string> raw;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        raw.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> out;
    size_t blanks = 0;
    bool named = false;
    for (const std::string& line : raw) {
        const std::string t = trimmed(line);
        if (t.empty()) {
            ++blanks;
            continue;
        }
        const bool comment = line[0] == '#';
        const bool name = t[0] == '[' || (!named && !comment);
        if (!comment) named = true;
        if (!name) out.insert(out.end(), blanks, std::string());
        blanks = 0;
        out.push_back(t);
    }
    out.insert(out.end(), blanks, std::string());
    return out;
}

// The stanzas' names and their entries' names and values.
using Shape = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

Shape shapeOf(const ZKNConfigFile& config, bool* plain) {
    Shape shape;
    for (const auto& stanza : config.stanzaIterator()) {
        shape.emplace_back(stanza->getName(), std::vector<std::pair<std::string, std::string>>());
        for (const auto& entry : stanza->entryIterator()) {
            if (entry->getLine().empty()) continue;
            // An indented header or comment is an entry line that is
            // written back unindented, so it is read back as what it shows.
            const char first = entry->getName()[0];
            if (first == '[' || first == '#') *plain = false;
            shape.back().second.emplace_back(entry->getName(), entry->getValue());
        }
    }
    return shape;
}

bool hasEmptyStanza(const ZKNConfigFile& config) {
    for (const auto& stanza : config.stanzaIterator())
        if (stanza->entryIterator().empty() && stanza->getComment().lines() == 0) return true;
    return false;
}

// plain: no entry line turns into a header when read back, so the first
// stanza stays the first.
void checkEdits(ZKNConfigFile& config, bool plain) {
    ZKNConfigFileStanza* first = config.stanzaIterator().front().get();
    std::string removed;
    for (const auto& entry : first->entryIterator()) {
        if (!entry->getName().empty() && entry->getName()[0] != '[' && entry->getName()[0] != '#') {
            removed = entry->getName();
            break;
        }
    }
    if (!removed.empty()) first->removeEntry(removed);
    ZKNConfigFileEntry added(&config.path());
    added.setName("fuzz-key");
    added.setValue("fuzz-value");
    first->addEntry(added);
    ZKNConfigFileStanza stanza(&config.path());
    stanza.setName("[fuzz-stanza]");
    stanza.addEntry(added);
    config.addStanza(stanza);

    ZKNConfigFile back;
    check(loadText(back, saved(config)) == 0);
    const auto& stanzas = back.stanzaIterator();
    check(stanzas.size() >= 2);
    check(stanzas.back()->getName() == "[fuzz-stanza]");
    std::vector<ZKNConfigFileEntry*> found;
    stanzas.back()->findEntry("fuzz-key", found);
    check(found.size() == 1 && found[0]->getValue() == "fuzz-value");
    if (!plain) return;
    found.clear();
    stanzas.front()->findEntry("fuzz-key", found);
    check(!found.empty() && found.back()->getValue() == "fuzz-value");
    if (!removed.empty() && removed != "fuzz-key") {
        found.clear();
        stanzas.front()->findEntry(removed, found);
        check(found.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Bad lines are logged; keep them off the fuzzer's output.
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    ZKNConfigFile config;
    if (loadText(config, input) != 0) return 0;
    check(config.getComment() != nullptr);
    check(!config.stanzaIterator().empty());
    const std::string first = saved(config);

    // Lines longer than the read buffer are read as several, and a NUL
    // ends the text of its line: both change lines by design.
    bool ordinary = input.find('\0') == std::string::npos;
    for (size_t start = 0; ordinary && start < input.size();) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        ordinary = end - start < 2000;
        start = end + 1;
    }
    if (ordinary) check(keptLines(first) == keptLines(input));

    ZKNConfigFile second;
    check(loadText(second, first) == 0);
    bool plain = ordinary;
    const Shape before = shapeOf(config, &plain);
    const Shape after = shapeOf(second, &plain);
    if (plain) check(before == after);
    const std::string again = saved(second);
    if (plain && !hasEmptyStanza(config)) check(again == first);
    // An indented header read as an entry line comes back as a header: the
    // stanza it leaves may be one without entries, which gains its blank
    // line in the round after. (Equal bytes read again give equal bytes.)
    if (again == first) {
        checkEdits(config, plain);
        return 0;
    }
    ZKNConfigFile third;
    check(loadText(third, again) == 0);
    const std::string thrice = saved(third);
    if (plain) check(thrice == again);
    ZKNConfigFile fourth;
    check(loadText(fourth, thrice) == 0);
    check(saved(fourth) == thrice);

    checkEdits(config, plain);
    return 0;
}
