// Rolled log files. A log file that reaches its size is renamed and a new
// one started; the renamed ("rolled") files are kept up to a number, and the
// oldest go. Two naming schemes exist:
//   - "<file>.<UTC YYYYMMDD-HHMMSS>", with "-<n>" for the n-th further file
//     rolled within the same second (the log agents, the audit files and
//     the servers' output): the name orders them by age;
//   - "<file>.<n>", n = 1 ... slots, reused in turn (the message routes'
//     generations): the names say nothing about age.
// Every log of both products rolls through these functions, so that one
// rule decides which rolled file is the oldest.
#ifndef KVFMT_ROLLED_FILES_H
#define KVFMT_ROLLED_FILES_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kvfmt {

// A stamped rolled file: its name, its stamp and its number within the second.
struct RolledFile {
    std::string path;
    std::string stamp;
    unsigned long sequence = 0;
};

namespace rolled_detail {

inline bool digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The directory to list, the prefix that names a file of it as `path`
// names the log (nothing for a bare name), and the log's own name.
inline void split(const std::string& path, std::string* directory, std::string* prefix, std::string* name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *directory = ".";
        prefix->clear();
        *name = path;
    } else {
        *directory = slash == 0 ? "/" : path.substr(0, slash);
        *prefix = path.substr(0, slash + 1);
        *name = path.substr(slash + 1);
    }
}

inline bool older(const RolledFile& a, const RolledFile& b) {
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    return a.sequence < b.sequence;
}

}  // namespace rolled_detail

// The stamp of a file rolled at `when`.
inline std::string rolled_stamp(std::time_t when) {
    struct tm utc {};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

// Whether `suffix` (what follows "<file>.") names a stamped rolled file;
// its stamp and number within the second.
inline bool parse_rolled_suffix(std::string_view suffix, std::string* stamp, unsigned long* sequence) {
    if (suffix.size() < 15 || suffix[8] != '-' || !rolled_detail::digits(suffix.substr(0, 8)) ||
        !rolled_detail::digits(suffix.substr(9, 6)))
        return false;
    unsigned long n = 0;
    if (suffix.size() > 15) {
        const std::string_view more = suffix.substr(16);
        if (suffix[15] != '-' || !rolled_detail::digits(more) || more.size() > 9) return false;
        for (char c : more) n = n * 10 + static_cast<unsigned long>(c - '0');
        if (n == 0) return false;
    }
    *stamp = std::string(suffix.substr(0, 15));
    *sequence = n;
    return true;
}

// The stamped rolled files of `path`, oldest first. Other files of the
// directory, whatever their names begin with, are never taken for them.
inline std::vector<RolledFile> rolled_files(const std::string& path) {
    std::string directory, prefix, name;
    rolled_detail::split(path, &directory, &prefix, &name);
    std::vector<RolledFile> out;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return out;
    const std::string start = name + ".";
    while (const dirent* entry = readdir(dir)) {
        const std::string_view candidate = entry->d_name;
        if (candidate.size() <= start.size() || candidate.compare(0, start.size(), start) != 0) continue;
        RolledFile file;
        if (!parse_rolled_suffix(candidate.substr(start.size()), &file.stamp, &file.sequence)) continue;
        file.path = prefix + std::string(candidate);
        out.push_back(std::move(file));
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), rolled_detail::older);
    return out;
}

// Deletes the oldest stamped rolled files of `path` until `keep` remain;
// `keep` 0 or less keeps them all. `spare` (the file just rolled) is never
// deleted, even when a clock set back gave it an older stamp than others.
inline void keep_rolled_files(const std::string& path, long keep, const std::string& spare = std::string()) {
    if (keep <= 0) return;
    std::vector<RolledFile> files = rolled_files(path);
    std::size_t excess = files.size() > static_cast<std::size_t>(keep) ? files.size() - static_cast<std::size_t>(keep) : 0;
    for (const RolledFile& file : files) {
        if (excess == 0) break;
        if (file.path == spare) continue;
        unlink(file.path.c_str());
        --excess;
    }
}

// Renames `path` to a fresh stamped name ("<path>.<stamp>", or with the
// next number after the last file of that second), then keeps the newest
// `keep` rolled files. The new name, or "" when the file could not be
// renamed (it then stays where it is, and nothing is deleted).
inline std::string roll_file(const std::string& path, long keep, std::time_t now = std::time(nullptr)) {
    const std::string stamp = rolled_stamp(now);
    unsigned long next = 0;
    bool taken = false;
    for (const RolledFile& file : rolled_files(path)) {
        if (file.stamp != stamp) continue;
        taken = true;
        next = std::max(next, file.sequence + 1);
    }
    std::string target = path + "." + stamp;
    if (taken) target += "-" + std::to_string(next);
    struct stat st {};
    // A name taken by something that is not one of ours (a directory, say)
    // is stepped over rather than replaced.
    while (lstat(target.c_str(), &st) == 0) target = path + "." + stamp + "-" + std::to_string(++next);
    if (std::rename(path.c_str(), target.c_str()) != 0) return "";
    keep_rolled_files(path, keep, target);
    return target;
}

// The generation a numbered file is archived to, among 1 ... `slots`: the
// first whose file does not exist; when all exist, the one after `last`
// (the one this process used last; 0 for none yet), or, for the first
// archiving of a process, the oldest by modification time. The caller
// removes what is there and moves the file to "<path>.<n>". `path` is
// relative to the directory `at` (AT_FDCWD: the working directory).
inline int next_generation(int at, const std::string& path, int slots, int last) {
    if (slots < 1) slots = 1;
    struct stat st {};
    int oldest = 0;
    struct timespec oldestTime {};
    for (int i = 1; i <= slots; ++i) {
        if (fstatat(at, (path + "." + std::to_string(i)).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return i;
        if (oldest == 0 || st.st_mtim.tv_sec < oldestTime.tv_sec ||
            (st.st_mtim.tv_sec == oldestTime.tv_sec && st.st_mtim.tv_nsec < oldestTime.tv_nsec)) {
            oldest = i;
            oldestTime = st.st_mtim;
        }
    }
    if (last >= 1) return last >= slots ? 1 : last + 1;
    return oldest;
}

inline int next_generation(const std::string& path, int slots, int last) {
    return next_generation(AT_FDCWD, path, slots, last);
}

}  // namespace kvfmt

#endif
