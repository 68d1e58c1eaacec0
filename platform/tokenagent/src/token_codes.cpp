#include "token_codes.h"

#include <liboath/oath.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

namespace kvace {
namespace {

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { oath_init(); });
}

}  // namespace

bool codeMatches(const AgentSettings& settings, const TokenUser& user, std::string_view code, time_t now,
                 uint64_t after, uint64_t* counter) {
    if (code.size() != settings.digits) return false;
    for (char c : code)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
    initOnce();
    size_t secretLength = user.secretHex.size() / 2;
    std::string bytes(secretLength, '\0');
    char* secret = bytes.data();
    if (secretLength == 0 || oath_hex2bin(user.secretHex.c_str(), secret, &secretLength) != OATH_OK) return false;
    const std::string otp(code);
    int position = 0;
    uint64_t found = 0;
    const int rc = oath_totp_validate3(secret, secretLength, now, settings.timeStep, 0, settings.window,
                                       &position, &found, otp.c_str());
    std::fill(bytes.begin(), bytes.end(), '\0');
    if (rc < 0) return false;
    // A code is good once.
    if (found <= after || std::find(user.usedCounters.begin(), user.usedCounters.end(), found) != user.usedCounters.end())
        return false;
    *counter = found;
    return true;
}

void markUsed(const AgentSettings& settings, TokenUser& user, uint64_t counter, time_t now) {
    const uint64_t current = static_cast<uint64_t>(now < 0 ? 0 : now) / settings.timeStep;
    const uint64_t oldest = current > settings.window ? current - settings.window : 0;
    std::vector<uint64_t> kept;
    for (uint64_t c : user.usedCounters)
        if (c >= oldest) kept.push_back(c);
    kept.push_back(counter);
    // The file keeps a bounded list: the latest ones.
    if (kept.size() > kMaxUsedCounters) kept.erase(kept.begin(), kept.end() - kMaxUsedCounters);
    user.usedCounters = std::move(kept);
}

}  // namespace kvace
