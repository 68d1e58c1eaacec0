// Command-line helpers shared by the project's tools, over glibc's
// getopt_long: the word an unknown option was given as, and the whole
// option handling of a tool whose only options are --help and --version.
#ifndef KV_TOOL_OPTIONS_H
#define KV_TOOL_OPTIONS_H

#include <getopt.h>

#include <cstdio>
#include <string>

namespace kvtool {

// The option getopt_long refused last, as it was written ("--bogus", "-x").
inline std::string refusedOption(char** argv) {
    return optopt != 0 ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
}

// An option the tool does not know: its name and then the usage on standard
// error; returns the exit status, 1.
inline int unknownOption(char** argv, const char* name, const char* usage) {
    std::fprintf(stderr, "%s: unknown option %s\n", name, refusedOption(argv).c_str());
    std::fputs(usage, stderr);
    return 1;
}

// Reads --help (-h) and --version; the words after them are left from
// optind on. -1 when the tool goes on; else the exit status, after the usage
// (standard output), the version, or a message about an unknown option and
// the usage (standard error) was printed.
inline int helpAndVersion(int argc, char** argv, const char* name, const char* version, const char* usage) {
    static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    opterr = 0;
    const int c = getopt_long(argc, argv, "+h", options, nullptr);
    if (c == -1) return -1;
    if (c == 'h') {
        std::fputs(usage, stdout);
        return 0;
    }
    if (c == 'V') {
        std::printf("%s %s\n", name, version);
        return 0;
    }
    return unknownOption(argv, name, usage);
}

}  // namespace kvtool

#endif
