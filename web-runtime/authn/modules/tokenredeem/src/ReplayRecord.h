// The tokens this server has accepted, by a hash of their text, until they
// expire: a cross-domain or vouch-for token is a bearer login that stays in
// browser histories, Referer headers and logs, so it is good for one login.
// Servers behind one load balancer each keep their own record.
#ifndef TOKENREDEEM_REPLAYRECORD_H
#define TOKENREDEEM_REPLAYRECORD_H

#include <array>
#include <cstddef>
#include <ctime>
#include <map>
#include <mutex>

class ReplayRecord {
public:
    // True for a first use (now recorded until `until`), false for a token
    // seen before. Entries whose time has passed are forgotten.
    bool firstUse(const char* text, size_t length, std::time_t now, std::time_t until);

private:
    using Digest = std::array<unsigned char, 32>;
    std::mutex mutex_;
    std::map<Digest, std::time_t> seen_;
    std::multimap<std::time_t, Digest> byExpiry_;
};

#endif
