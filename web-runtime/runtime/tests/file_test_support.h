// A private temporary directory for the file tests, removed afterwards
// (links inside are removed, never followed).
#ifndef DVWEB_TESTS_FILE_TEST_SUPPORT_H
#define DVWEB_TESTS_FILE_TEST_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace file_test {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/dvweb_file_test.XXXXXX";
        // mkdtemp replaces the X characters in tmpl itself, so tmpl has to be a writable array.
        if (mkdtemp(tmpl) != nullptr) root_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Give back write permission that a test may have taken away.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // This runs before the iterator steps into the directory, so a locked one can be
            // opened next. Links are left out because chmod would change their target.
            if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
        }
        std::filesystem::remove_all(root_, ec);
    }
    // A copy would remove the same directory a second time, while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    std::string write(const std::string& rel, const std::string& content) const {
        const std::string p = path(rel);
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before the path is returned. The parent directory must exist.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string mkdir(const std::string& rel) const {
        const std::string p = path(rel);
        std::filesystem::create_directories(p);
        return p;
    }

private:
    std::string root_;
};

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a dangling link still counts as present.
inline bool lexists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace file_test

#endif
