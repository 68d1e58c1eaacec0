// zkn_apache_ls: the listing program kvzkncfg names for an Apache host's
// document tree ("query-contents" of the [apache] stanza). The daemon's
// document-root handler runs it for "server objects" and "server object":
//
//   zkn_apache_ls PATH HOST-ID [LOG-FILE] [-d]
//
// PATH is the document root, "/" and the path below it that the request
// names (the handler has canonicalised it and kept it inside the document
// root); HOST-ID is the virtual host's identifier; LOG-FILE, when the
// branch names one, takes the program's messages (else they go to standard
// error, which the daemon sends to its own log); "-d" asks for PATH itself
// instead of what the directory holds. Standard output gets one listing
// line per object, as zkn_ls_cmd_generate_xml writes it (2 file, 3 program,
// 4 directory; a name relative to the listed directory), sorted by name.
// Links are followed as the web server follows them; what is neither a
// directory nor a regular file (a socket, a dangling link) is no object.
// A name that a listing line cannot carry is left out and logged (a
// warning). A path that cannot be read (one that is not there, a dangling
// link asked for alone) is logged and ends the run with exit status 1; a
// listing of a path that is no directory holds nothing.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_ls_cmd_xml.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_sys_error.h"
#include "zkn/zkn_version.h"

ZKN_PROGRAM_VERSION_DATA()

namespace {

constexpr const char* kProgram = "zkn_apache_ls";

void usage(FILE* to) {
    fprintf(to,
            "usage: %s PATH HOST-ID [LOG-FILE] [-d]\n"
            "  Writes one object-space listing line per object of the directory PATH\n"
            "  (with -d: of PATH itself); messages go to LOG-FILE, else to standard error.\n"
            "  %s --help | --version\n",
            kProgram, kProgram);
}

struct Request {
    std::string path;
    std::string hostId;
    std::string logFile;
    bool itself = false;
};

// The kind a listing line gives what the path names (links followed), or
// -1 for nothing the web server serves as an object.
int kindOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return zkn_ls_directory;
    if (S_ISREG(st.st_mode)) return (st.st_mode & 0111) != 0 ? zkn_ls_program : zkn_ls_file;
    return -1;
}

// A name as the log may show it: a byte that would break or forge a log
// line is written as \xNN.
std::string printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c != 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

void cannotRead(const std::string& path, int error) {
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1361E, path.c_str(),
               zkn_sys_error_utf8_string(error), error);
}

// The objects to list, by name and kind: PATH itself, or what it holds.
// False after logging why PATH could not be read.
bool collect(const Request& request, std::vector<std::pair<std::string, int>>* objects) {
    if (request.itself) {
        struct stat st {};
        if (stat(request.path.c_str(), &st) != 0) {
            cannotRead(request.path, errno);
            return false;
        }
        std::string name = request.path;
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos && name.size() > 1) name.erase(0, slash + 1);
        const int kind = kindOf(st);
        if (kind >= 0) objects->emplace_back(name, kind);
        return true;
    }
    const int fd = open(request.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A file has no objects below it.
        if (errno == ENOTDIR) return true;
        cannotRead(request.path, errno);
        return false;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        cannotRead(request.path, errno);
        close(fd);
        return false;
    }
    bool read = true;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                cannotRead(request.path, errno);
                read = false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(fd, entry->d_name, &st, 0) != 0) continue;
        const int kind = kindOf(st);
        if (kind >= 0) objects->emplace_back(name, kind);
    }
    closedir(dir);
    return read;
}

// The listing lines on standard output; false after logging a failed
// write.
bool writeListing(const Request& request, std::vector<std::pair<std::string, int>>& objects) {
    std::sort(objects.begin(), objects.end());
    for (const auto& [name, kind] : objects) {
        if (!zkn_ls_cmd_name_fits(name.c_str())) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC1360W,
                       request.path.c_str(), printable(name).c_str());
            continue;
        }
        char* line = zkn_ls_cmd_generate_xml(name.c_str(), kind, 1);
        if (line == nullptr) {
            cannotRead(request.path, ENOMEM);
            return false;
        }
        const bool written = fputs(line, stdout) >= 0 && fputc('\n', stdout) != EOF;
        free(line);
        if (!written) break;
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        const int error = errno != 0 ? errno : EIO;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1362E,
                   request.path.c_str(), zkn_sys_error_utf8_string(error), error);
        return false;
    }
    return true;
}

// Every message of the run to the log file the branch names.
void routeMessagesTo(const std::string& logFile) {
    const std::string route = "FATAL:FILE:" + logFile;
    unsigned long status = 0;
    kv_svc_routing(route.c_str(), &status);
    for (const char* r : {"ERROR:GOESTO:FATAL", "WARNING:GOESTO:FATAL", "NOTICE:GOESTO:FATAL"})
        kv_svc_routing(r, &status);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    // The handler's words never begin with these: only a person asks so.
    if (words.size() == 1 && (words[0] == "--help" || words[0] == "-help")) {
        usage(stdout);
        return 0;
    }
    if (words.size() == 1 && words[0] == "--version") {
        printf("%s %s\n", kProgram, zkn_version_full());
        return 0;
    }
    if (!words.empty() && words[0].size() > 1 && words[0][0] == '-') {
        fprintf(stderr, "%s: unknown option %s\n", kProgram, words[0].c_str());
        usage(stderr);
        return 1;
    }
    Request request;
    if (!words.empty() && words.back() == "-d") {
        request.itself = true;
        words.pop_back();
    }
    if (words.size() < 2 || words.size() > 3) {
        fprintf(stderr, "%s: %s\n", kProgram,
                words.size() < 2 ? "a path and a host identifier are needed" : "too many words");
        usage(stderr);
        return 1;
    }
    request.path = words[0];
    request.hostId = words[1];
    if (words.size() == 3) request.logFile = words[2];

    if (!zknmsg_init(kProgram, 0)) return 1;
    if (!request.logFile.empty()) routeMessagesTo(request.logFile);
    std::vector<std::pair<std::string, int>> objects;
    if (!collect(request, &objects)) return 1;
    return writeListing(request, objects) ? 0 : 1;
}
