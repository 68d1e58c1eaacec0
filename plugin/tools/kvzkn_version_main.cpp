// kvzkn-version: the version of this tool and of installed files.
//
//   kvzkn-version [-h] [-V] [-l | binary [binary ...]]
//
// Every program and library of the plug-in carries a version record (see
// zkn/zkn_version.h); the tool finds its "@@@ Version Full @@@ " text in a
// file without loading it. "-l" lists every versioned file of the
// installation's program and library directories; names given are looked
// up in the current directory (a name with "/" as given) and in those
// directories, with the usual library prefixes and suffixes.
#include <dirent.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kv/kv_printf.h"
#include "pic_msgs.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_version.h"

ZKN_PROGRAM_VERSION_DATA()

namespace {

const char kMarker[] = ZKN_VERSION_MARKER_FULL;
constexpr size_t kMarkerLength = sizeof kMarker - 1;
constexpr size_t kBufferSize = 4096;

bool g_unbuffered = false;

// The installation's program and library directories (kinds 0, 3, 4, 11),
// each once.
std::vector<std::string> installLocations() {
    std::vector<std::string> out;
    for (int kind : {ZKN_BIN_DIR, ZKN_SBIN_DIR, ZKN_LIB_DIR, ZKN_PLUGIN_LIB_DIR}) {
        const char* dir = zkn_get_path(kind);
        if (dir == nullptr) continue;
        bool seen = false;
        for (const std::string& d : out) seen = seen || d == dir;
        if (!seen) out.push_back(dir);
    }
    return out;
}

bool sameDirectory(const std::string& a, const std::string& b) {
    char ra[PATH_MAX], rb[PATH_MAX];
    if (realpath(a.c_str(), ra) == nullptr || realpath(b.c_str(), rb) == nullptr) return false;
    return strcmp(ra, rb) == 0;
}

// Scans the file for the first full-version record; prints it and says
// whether it found one.
bool scan(const std::string& path, FILE* in) {
    if (!g_unbuffered) {
        setvbuf(stdout, nullptr, _IONBF, 0);
        g_unbuffered = true;
    }
    unsigned char buffer[kBufferSize];
    size_t matched = 0;   // bytes of the marker matched so far
    bool inVersion = false;
    bool atMarkerEnd = false;
    std::string version;
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            const unsigned char c = buffer[i];
            if (inVersion) {
                if (atMarkerEnd) {
                    atMarkerEnd = false;
                    // A bare marker (followed by its NUL) is no record.
                    if (c == '\0') {
                        inVersion = false;
                        continue;
                    }
                }
                if (c == '\0') {
                    printf("%s %s\n", path.c_str(), version.c_str());
                    return true;
                }
                version.push_back(static_cast<char>(c));
                continue;
            }
            if (c == static_cast<unsigned char>(kMarker[matched])) {
                if (++matched == kMarkerLength) {
                    matched = 0;
                    inVersion = true;
                    atMarkerEnd = true;
                    version.clear();
                }
            } else {
                // Starts again with the next byte; this one is not compared
                // with the marker's first byte again.
                matched = 0;
            }
        }
    }
    if (inVersion && !atMarkerEnd) {
        printf("%s %s\n", path.c_str(), version.c_str());
        return true;
    }
    return false;
}

void displayVersion(const std::string& name, bool listMode, const std::vector<std::string>& locations) {
    std::vector<std::string> dirs;
    if (!listMode) {
        char here[PATH_MAX];
        bool installed = false;
        if (getcwd(here, sizeof here) != nullptr)
            for (const std::string& d : locations) installed = installed || sameDirectory(here, d);
        if (!installed) dirs.push_back("");
    }
    dirs.insert(dirs.end(), locations.begin(), locations.end());
    static const char* const kPrefixes[] = {"", "lib"};
    static const char* const kSuffixes[] = {"", ".a", ".so", ".sl", ".exe", ".dll"};
    const size_t prefixes = listMode ? 1 : 2;
    const size_t suffixes = listMode ? 1 : 6;
    const bool asGiven = name.find('/') != std::string::npos;
    for (const std::string& dir : dirs) {
        for (size_t s = 0; s < suffixes; ++s) {
            for (size_t p = 0; p < prefixes; ++p) {
                const std::string candidate = dir + kPrefixes[p] + name + kSuffixes[s];
                if (access(candidate.c_str(), R_OK) != 0) continue;
                struct stat st {};
                if (stat(candidate.c_str(), &st) != 0) {
                    const int error = errno;
                    kv_printf(DVZIC0055E, "stat", strerror(error), error);
                    printf("\n");
                    kv_printf(DVZIC0005E, name.c_str(), strerror(error), error);
                    printf("\n");
                    continue;
                }
                if (S_ISDIR(st.st_mode)) continue;
                FILE* in = fopen(candidate.c_str(), "rb");
                if (in == nullptr) {
                    const int error = errno;
                    kv_printf(DVZIC0005E, name.c_str(), strerror(error), error);
                    printf("\n");
                    continue;
                }
                const bool found = scan(candidate, in);
                fclose(in);
                if (found && asGiven) return;
            }
        }
    }
}

void usage() {
    kv_printf(DVZIC0576I);
    fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
    zknmsg_init("kvzkn-version", 0);
    bool help = false, own = false, list = false;
    int unknown = 0;
    opterr = 0;
    int option;
    // "--help" and "--version" as our other tools answer them.
    static const struct option kLong[] = {{"help", no_argument, nullptr, 'h'},
                                          {"version", no_argument, nullptr, 'V'},
                                          {nullptr, 0, nullptr, 0}};
    // "-help" is the request for help it reads as, not the letters -h, -e,
    // -l and -p, two of which the tool does not know; "-version", the word
    // the daemons take, would be seven letters the tool does not know: it
    // is answered with the help too, which names "-V".
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strcmp(argv[i], "-help") == 0 || strcmp(argv[i], "-version") == 0) argv[i] = const_cast<char*>("--help");
    // Refusals and the usage go to standard output, where the tool prints
    // its catalog texts; the exit status says the options were refused.
    while ((option = getopt_long(argc, argv, "hVl", kLong, nullptr)) != -1) {
        switch (option) {
            case 'h': help = true; break;
            case 'V': own = true; break;
            case 'l': list = true; break;
            default:
                ++unknown;
                if (optopt != 0) {
                    kv_printf(DVZIC0577E, optopt);
                    fputc('\n', stdout);
                } else {
                    printf("kvzkn-version: unrecognized option '%s'\n", argv[optind - 1]);
                }
        }
    }
    if (unknown > 0 || help) {
        usage();
        return unknown > 0 ? 1 : 0;
    }
    if (own) printf("%s %s\n", "kvzkn-version", zkn_version_full());
    const std::vector<std::string> locations = installLocations();
    if (optind < argc) {
        for (int i = optind; i < argc; ++i) displayVersion(argv[i], false, locations);
        return 0;
    }
    if (!own && !list) {
        printf("%s %s\n\n%s %s\n\n%s\n", zkn_version_product_name(), zkn_version_release(), "kvzkn-version",
               zkn_version_full(), kvzkn_copyright);
        return 0;
    }
    if (list) {
        for (const std::string& dir : locations) {
            DIR* d = opendir(dir.c_str());
            if (d == nullptr) continue;
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(d);
            for (const std::string& n : names) displayVersion(n, true, locations);
        }
    }
    return 0;
}
