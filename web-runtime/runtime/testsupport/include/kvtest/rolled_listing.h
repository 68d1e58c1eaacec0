// What a rolled log left in its directory, read from the names alone (not
// through the code that rolls): the rolled files "<base>.<YYYYMMDD-HHMMSS>"
// and "<base>.<YYYYMMDD-HHMMSS>-<n>", oldest first by stamp and then by n
// as a number, and every other file of the directory. The tests of every
// log's bound share it.
#ifndef KVTEST_ROLLED_LISTING_H
#define KVTEST_ROLLED_LISTING_H

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

struct RolledListing {
    std::vector<std::string> rolled;  // paths, oldest first
    std::vector<std::string> others;  // names, sorted
};

inline RolledListing rolledListing(const std::string& dir, const std::string& base) {
    RolledListing out;
    const std::regex form(std::regex_replace(base, std::regex(R"([.])"), R"(\.)") +
                          R"(\.(\d{8}-\d{6})(?:-(\d+))?)");
    std::vector<std::pair<std::pair<std::string, unsigned long>, std::string>> rolled;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        std::smatch m;
        if (std::regex_match(name, m, form)) {
            rolled.push_back({{m[1], m[2].matched ? std::stoul(m[2]) : 0UL}, entry.path()});
        } else {
            out.others.push_back(name);
        }
    }
    std::sort(rolled.begin(), rolled.end());
    for (const auto& r : rolled) out.rolled.push_back(r.second);
    std::sort(out.others.begin(), out.others.end());
    return out;
}

// The lines of the rolled files, oldest first, then those of the live file.
inline std::vector<std::string> rolledAndLiveLines(const RolledListing& listing, const std::string& live) {
    std::vector<std::string> out;
    std::vector<std::string> files = listing.rolled;
    files.push_back(live);
    for (const std::string& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) out.push_back(line);
    }
    return out;
}

}  // namespace kvtest

#endif
