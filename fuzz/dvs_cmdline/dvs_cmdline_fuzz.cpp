// The input up to its first "\n\n" is an argument vector (words separated by
// NUL bytes); the rest is a response file whose stanza "kvqlvclicfg" adds
// options. Every option, duplicate and invalid option found is read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dvs/DVSCmdLine.h"
#include "dvs/dvs_services.h"

namespace {

// The volatile store keeps the strlen from being optimised away, so every byte up to the
// terminating NUL really is read; a null pointer is skipped.
void touch(const char* text) {
    if (text != nullptr) {
        volatile size_t length = std::strlen(text);
        (void)length;
    }
}

// Set once at start-up; each input with a "\n\n" overwrites the file of this name, and the exit
// handler removes it.
std::string g_file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dvsmsg_init("dvs_cmdline_fuzz", 0);
    unsigned long status = 0;
    dvs_svc_routing("*:DISCARD:", &status);
    // A writable array, because mkstemp fills in the X's in place; only the name is kept, as the
    // file is reopened by name later.
    char name[] = "/tmp/dvs_cmdline_fuzzXXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    g_file = name;
    atexit([] { unlink(g_file.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n\n");
    // Without a separator split is npos, so the whole input becomes arguments and no response file
    // is loaded.
    const std::string args = input.substr(0, split);
    std::vector<std::string> words;
    size_t at = 0;
    // Empty words are kept: "a\0\0b" gives "a", "" and "b", and empty input gives one empty word,
    // so argv is never empty.
    for (;;) {
        const size_t nul = args.find('\0', at);
        words.push_back(args.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
        if (nul == std::string::npos) break;
        at = nul + 1;
    }
    // These pointers refer into words, which must stay unchanged while they are in use.
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    DVSCmdLine line;
    line.initialize(static_cast<int>(argv.size()), argv.data());
    if (split != std::string::npos) {
        if (FILE* f = fopen(g_file.c_str(), "w")) {
            // For "a\n\nbc" split is 1 and size 5, so 2 bytes are written from offset 3.
            fwrite(input.data() + split + 2, 1, size - split - 2, f);
            fclose(f);
            line.loadRspFile(DVSStringRef(g_file.c_str(), -1), DVSStringRef("kvqlvclicfg", -1));
        }
    }
    DVSStringRef value;
    for (const char* name : {"action", "interactive", "rspfile", ""}) {
        if (line.findOption(DVSString(name), &value) == 0) touch(value.getNullTermData());
        // The result is ignored, since an arbitrary value need not read as a bool.
        bool flag = false;
        line.findOption(DVSString(name), &flag);
        line.validated(DVSStringRef(name, -1));
    }
    line.invalidOptions().forEach([](const DVSString& k, const DVSCmdLine::Option& o) {
        touch(k.getData());
        touch(o.value.getData());
    });
    line.duplicateOptions().forEach([](const DVSString& k, const DVSCmdLine::Option& o) {
        touch(k.getData());
        touch(o.sourceFile.getData());
    });
    if (line.getCmdName(&value) == 0) touch(value.getNullTermData());
    return 0;
}
