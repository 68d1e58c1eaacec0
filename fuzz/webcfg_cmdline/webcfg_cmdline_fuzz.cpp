// The first line of the input gives the words of the command line (split at
// blanks, at most 32), the rest is the response file that "-rspfile" names:
// the parser reads both as dvwebcfg does, with its option table.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_scratch_file.h"
#include "kv/kv_svc.h"
#include "wcf_msgs.h"
#include "webcfg/WebCmdLine.h"
#include "webcfg/WebConfigOptions.h"

namespace {

FuzzScratchFile& scratch() {
    static FuzzScratchFile file("webcfg_cmdline_fuzz");
    return file;
}

// Messages stay unregistered (a message without its handle goes nowhere).
const bool quiet = [] {
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    // Help and usage texts go to standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return false;
    return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)quiet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string line = input.substr(0, newline);
    const std::string body = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    const char* file = scratch().write(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    ::chmod(file, 0600);

    std::vector<std::string> words{"dvwebcfg"};
    size_t at = 0;
    while (at < line.size() && words.size() < 33) {
        const size_t end = line.find(' ', at);
        const std::string word = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!word.empty()) words.push_back(word == "@" ? std::string(file) : word);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    webcfg::OptionTable table;
    for (const char* name : {"-inst_name", "-admin_pwd", "-http_yn", "-force", "-doc_root"})
        table.add(name, 1, wcf_help_inst_name);
    webcfg::WebCmdLine cmdline;
    (void)cmdline.parse(static_cast<int>(words.size()), argv.data(), table, "vortane-config");
    unsigned flag = 0;
    (void)webcfg::lparseBoolean(table.find("-http_yn"), flag);
    return 0;
}
