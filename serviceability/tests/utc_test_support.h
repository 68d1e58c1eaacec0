// Helpers shared by the UTC time service tests.
#ifndef KV_UTC_TEST_SUPPORT_H
#define KV_UTC_TEST_SUPPORT_H

#include <ctime>
#include <cstdlib>
#include <optional>
#include <string>

#include "kv/kv_utc.h"

namespace kv::utc::test {

// Sets "TZ" for the life of the object and puts the old value back after.
// The C library's zone is left alone (its own reader need not see the test's
// damaged files); tests that compare with it call tzset themselves.
class ScopedTz {
public:
    explicit ScopedTz(const char* value) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        set(value);
    }
    ~ScopedTz() { set(saved_ ? saved_->c_str() : nullptr); }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

    static void set(const char* value) {
        if (value != nullptr)
            setenv("TZ", value, 1);
        else
            unsetenv("TZ");
    }

private:
    std::optional<std::string> saved_;
};

inline kv_utc_t make_ts(long long seconds, long nanoseconds = 0, long tdf_seconds = 0,
                        const struct timespec* inacc = nullptr) {
    const struct timespec t = {static_cast<time_t>(seconds), nanoseconds};
    kv_utc_t ts{};
    if (kv_utc_mkbintime(&ts, &t, inacc, tdf_seconds) != 0) std::abort();
    return ts;
}

}  // namespace kv::utc::test

#endif
