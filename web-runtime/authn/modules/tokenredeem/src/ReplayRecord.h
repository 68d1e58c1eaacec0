// The tokens this server has accepted, until they expire: a cross-domain
// or vouch-for token is a bearer login that stays in browser histories,
// Referer headers and logs, so it is good for one login. A token is known
// by what it says once decrypted (its kind, user, host, community, creation
// time and attributes), never by its text: the clear IV and random first
// block of the peers' cipher can be changed without changing what the
// token says, so one token has many texts. Servers behind one load balancer
// each keep their own record.
#ifndef TOKENREDEEM_REPLAYRECORD_H
#define TOKENREDEEM_REPLAYRECORD_H

#include <array>
#include <cstddef>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

class ReplayRecord {
public:
    // True for a first use of the content (now recorded until `until`),
    // false for content seen before. Entries whose time has passed are
    // forgotten.
    bool firstUse(const std::string& content, std::time_t now, std::time_t until);

private:
    using Digest = std::array<unsigned char, 32>;
    std::mutex mutex_;
    std::map<Digest, std::time_t> seen_;
    std::multimap<std::time_t, Digest> byExpiry_;
};

#endif
