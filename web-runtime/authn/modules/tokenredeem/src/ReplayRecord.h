// The tokens this server has accepted, until they expire: a cross-domain
// or vouch-for token is a bearer login that stays in browser histories,
// Referer headers and logs, so it is good for one login.
//
// A token is known by its identity (cdsso_token_decode_id): what the key
// sealed, without the clear IVs. Neither its text (a changed IV or
// container spells the same token another way) nor its content (a user's
// tokens made in one second say the same, and a changed cipher block says
// something new) would do.
//
// The record lives in the process and begins with it: a token made before
// the process started may have been used by the process before this one,
// so it is refused. Token times are whole seconds, and a restart may end
// within the second a token was made and used in: one made in the second
// the process started is refused too (its user logs in again). The check
// relies on the clocks of the servers that share a key agreeing, as the
// age check does. Servers behind one load balancer each keep their own
// record.
#ifndef TOKENREDEEM_REPLAYRECORD_H
#define TOKENREDEEM_REPLAYRECORD_H

#include <array>
#include <ctime>
#include <map>
#include <mutex>

#include "webcore/cdsso.h"

class ReplayRecord {
public:
    using Identity = std::array<unsigned char, CDSSO_TOKEN_ID_SIZE>;

    // Tokens made before `began` (the process's start by default) or in
    // its second are refused.
    explicit ReplayRecord(std::time_t began = cdsso_process_start_time()) : began_(began) {}

    // True for the first use of a token made after the record's first
    // second (now recorded until `until`); false for a token seen before or
    // made before then. Entries whose time has passed are forgotten.
    bool firstUse(const Identity& id, std::time_t created, std::time_t now, std::time_t until);

private:
    const std::time_t began_;
    std::mutex mutex_;
    std::map<Identity, std::time_t> seen_;
    std::multimap<std::time_t, Identity> byExpiry_;
};

#endif
