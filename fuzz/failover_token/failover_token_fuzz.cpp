// The checks a failover cookie reader makes, over any content a cookie can
// decode to (the DER of an authentication token after decryption). The
// first byte picks the reader's rules (bits 0-1: require the lifetime and
// the activity stamp) and where "now" lies against the token's timestamp
// (bits 2-7, in minutes); the rest is the DER. The findings must follow
// the stamps as read, a re-stamped token must pass the activity check, and
// every readable stamp must read back the same once written again.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "webcore/cdsso/cdsso_asn.h"
#include "webcore/failover/FailoverToken.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // An exact copy on the heap: one byte past it is outside the allocation.
    const size_t length = size - 1;
    auto* exact = static_cast<unsigned char*>(malloc(length + 1));
    if (length != 0) std::memcpy(exact, data + 1, length);
    cdsso_authtok* token = nullptr;
    if (!asnDecodeAuthTok(length, exact, 0, &token)) {
        free(exact);
        return 0;
    }
    failover::Rules rules;
    rules.requireLifetime = (data[0] & 1) != 0;
    rules.requireActivity = (data[0] & 2) != 0;
    const std::time_t now = token->timestamp + (static_cast<std::time_t>(data[0] >> 2) - 32) * 60;

    const failover::Checked checked = failover::check(*token, rules, now);
    const unsigned all = failover::kTooOld | failover::kLifetimeOver | failover::kLifetimeMissing |
                         failover::kActivityOver | failover::kActivityMissing;
    check((checked.findings & ~all) == 0);
    if ((checked.findings & failover::kTooOld) != 0) {
        check(checked.findings == failover::kTooOld);
    } else {
        std::time_t lifetime = 0;
        const failover::StampState state = failover::readStamp(*token, failover::kLifetimeStamp, &lifetime);
        check(checked.lifetimeExpiry.has_value() == (state == failover::StampState::present));
        check(((checked.findings & failover::kLifetimeMissing) != 0) ==
              (rules.requireLifetime && state == failover::StampState::absent));
    }
    for (int32_t i = 0; token->attributes != nullptr && i < token->attributes->count; ++i) {
        const cdsso_user_attr* a = token->attributes->items[i];
        if (a == nullptr || a->count <= 0 || a->values == nullptr || a->values[0] == nullptr) continue;
        if (const auto value = failover::parseStamp(a->values[0]); value && *value >= 0) {
            check(failover::parseStamp(failover::formatStamp(*value).c_str()) == value);
        }
    }
    (void)failover::mechanismFor(failover::method(*token));
    if (failover::restamp(token, now, now + 60)) {
        check((failover::check(*token, rules, now).findings & failover::kActivityOver) == 0);
    }
    cdsso_authtok_free(&token);
    free(exact);
    return 0;
}
