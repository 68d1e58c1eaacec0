// The command line and response-file options over fuzzed input: the text up
// to a line "%%" gives the arguments (one per line), the rest is a response
// file. Every option is found again with its record's value; a duplicate
// never holds the value its option kept; the table of unused options, built
// before any option is marked, keeps them all after every one is marked.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_scratch_file.h"
#include "zkn/zkn_cmd_line.h"

namespace {

[[noreturn]] void failed(int line) {
    fprintf(stderr, "expectation of line %d failed\n", line);
    abort();
}
#define check(condition) ((condition) ? (void)0 : failed(__LINE__))

FuzzScratchFile& scratch() {
    static FuzzScratchFile file("zkn_cmd_line_fuzz");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find("\n%%\n");
    const std::string args = input.substr(0, cut);
    const std::string rsp = cut == std::string::npos ? "" : input.substr(cut + 4);
    std::vector<std::string> words;
    size_t at = 0;
    while (at <= args.size() && words.size() < 64) {
        const size_t nl = args.find('\n', at);
        words.push_back(args.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    for (std::string& w : words)
        if (w.find('\0') != std::string::npos) w.resize(w.find('\0'));
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());

    ZKNCmdLine cmd;
    if (cmd.initialize(static_cast<int>(argv.size()), argv.data()) != 0) return 0;
    check(cmd.initialize(static_cast<int>(argv.size()), argv.data()) == 0x35f0200fu);
    const unsigned long options = cmd.getNumOptions();
    const char* path = scratch().write(reinterpret_cast<const std::uint8_t*>(rsp.data()), rsp.size());
    cmd.loadRspFile(ZKNLCPStringRef(path), ZKNLCPStringRef("kvzkncfg"));
    check(cmd.getNumOptions() >= options);

    // Every name of the table is found, and its value is a reference that
    // reads as the record's.
    std::vector<std::string> names;
    cmd.invalidOptions();  // built before any option is marked
    const unsigned long before = static_cast<unsigned long>(cmd.invalidOptions().getCount());
    check(before == cmd.getNumOptions());
    const ZKNCmdLine::OptionTableUTF8& all = cmd.invalidOptionsUTF8();
    all.forEach([&](const ZKNString& name, const ZKNCmdLine::OptionUTF8* o) {
        names.emplace_back(name.getData(), static_cast<size_t>(name.getLen()));
        ZKNStringRef value;
        check(cmd.findOption(name, value) == 0);
        check(value.getLen() == o->value.getLen());
        check(memcmp(value.getData(), o->value.getData(), static_cast<size_t>(value.getLen())) == 0);
    });
    // A duplicate never has the value its option kept.
    cmd.duplicateOptionsUTF8().forEach([&](const ZKNString& name, const ZKNCmdLine::OptionUTF8* o) {
        ZKNStringRef kept;
        check(cmd.findOption(name, kept) == 0);
        check(kept.getLen() != o->value.getLen() ||
              memcmp(kept.getData(), o->value.getData(), static_cast<size_t>(kept.getLen())) != 0);
    });
    for (const std::string& n : names) cmd.validated(ZKNString(n.c_str(), static_cast<int>(n.size())));
    check(static_cast<unsigned long>(cmd.invalidOptions().getCount()) == before);
    return 0;
}
