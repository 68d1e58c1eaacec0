// Token codes: time-based one-time passwords (RFC 6238, HMAC-SHA-1, the
// form oathtool --totp makes) checked with liboath.
#ifndef KVACE_TOKEN_CODES_H
#define KVACE_TOKEN_CODES_H

#include <cstdint>
#include <ctime>
#include <string_view>

#include "agent_file.h"

namespace kvace {

// True when the code is the user's code of a time step within the window
// around `now`, later than `after`, that was not used before; its counter
// is then in *counter.
bool codeMatches(const AgentSettings& settings, const TokenUser& user, std::string_view code, time_t now,
                 uint64_t after, uint64_t* counter);
// Records a code as used, forgetting the ones the window has left behind.
void markUsed(const AgentSettings& settings, TokenUser& user, uint64_t counter, time_t now);

}  // namespace kvace

#endif
