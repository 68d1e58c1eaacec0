// Temporary directories and catalogs built with gencat for the tests.
#ifndef TEXTSVC_FIXTURE_H
#define TEXTSVC_FIXTURE_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

// Owns a fresh directory for the lifetime of the object. Copying is disabled because two owners
// would both remove the same tree.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "textsvc-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so path_ may be taken from pattern only
        // afterwards.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Builds <dir>/<file> from set-1 texts (bytes as given) with gencat, which
// reads the source in the code set of gencat_locale.
inline void build_catalog(const std::string& dir, const std::string& file,
                          const std::map<int, std::string>& texts,
                          const std::string& gencat_locale = "C.UTF-8") {
    std::filesystem::create_directories(dir);
    std::string src = dir + "/" + file + ".src";
    {
        // The inner scope closes the stream, so the source is fully written before gencat opens
        // it.
        std::ofstream out(src, std::ios::binary);
        out << "$set 1\n";
        // std::map iterates in ascending key order, and gencat wants message numbers ascending
        // within a set.
        for (const auto& [number, text] : texts) out << number << ' ' << text << '\n';
    }
    std::string cmd = "LC_ALL=" + gencat_locale + " gencat '" + dir + "/" + file + "' '" + src + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("gencat failed: " + cmd);
    std::filesystem::remove(src);
}

// Sets an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = getenv(name);
        // The old value is copied, since setenv may invalidate the pointer from getenv. had_ tells
        // a variable that was empty from one that was not set.
        if (old) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; a string literal does.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

#endif
