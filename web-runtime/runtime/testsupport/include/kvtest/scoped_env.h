// Environment variables a test sets for itself: each is put back as it was
// (or removed) when the object goes, so that the tests after it in the same
// program, and the programs they start, never inherit them.
#ifndef KVTEST_SCOPED_ENV_H
#define KVTEST_SCOPED_ENV_H

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kvtest

#endif
