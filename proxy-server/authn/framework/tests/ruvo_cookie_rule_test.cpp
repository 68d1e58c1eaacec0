// When a session's request gets a new interoperable token cookie, the one
// made before, or none: [ruvo] update-cookie and [session]
// resend-vortane-cookies against a clock the test sets.
#include <gtest/gtest.h>

#include "authn/authn_ruvo.h"

namespace {

using A = RuvoCookieAction;

TEST(RuvoCookieRule, UpdateAndResendSettingsDecide) {
    const long stamp = 1'000'000;
    const struct {
        const char* what;
        bool carries;
        unsigned type;
        long update;
        bool resend;
        long now;
        bool cached;
        A action;
    } cases[] = {
        {"-1: no token cookie in the request", false, 0, -1, false, stamp, false, A::issue},
        {"-1: a login by another mechanism", true, 0x10, -1, false, stamp, true, A::issue},
        {"-1: the session's own request", true, 0, -1, false, stamp + 5000, true, A::none},
        {"-1: logged in by the token itself", true, 0x800, -1, false, stamp, true, A::none},
        {"-1: resend on", true, 0, -1, true, stamp + 5000, true, A::resend},
        {"-1: resend on, nothing cached", true, 0, -1, true, stamp, false, A::issue},
        {"0: the same second", true, 0, 0, false, stamp, true, A::resend},
        {"0: a new second", true, 0, 0, false, stamp + 1, true, A::issue},
        {"0: the same second, nothing cached", true, 0, 0, false, stamp, false, A::issue},
        {"300: within, resend off", true, 0, 300, false, stamp + 299, true, A::none},
        {"300: within, resend on", true, 0, 300, true, stamp + 299, true, A::resend},
        {"300: at the end", true, 0, 300, false, stamp + 300, true, A::issue},
        {"300: no token cookie", false, 0, 300, false, stamp + 1, true, A::issue},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(authn_ruvo_decide(c.carries, c.type, c.update, c.resend, c.now, stamp, c.cached), c.action)
            << c.what;
    }
}

TEST(RuvoCookieRule, LibraryCodesMapToStatuses) {
    const struct {
        unsigned long code;
        unsigned long status;
    } cases[] = {{1, 0x38cf07ce}, {2, 0x38cf07cf}, {3, 0x38cf07d0}, {4, 0x38cf07d1}, {6, 0x38cf07d5},
                 {7, 0x38cf07d6}, {8, 0x38cf07d2}, {10, 0x38cf0096}, {12, 0x38cf07d4}, {5, 0x38cf07d0}};
    for (const auto& c : cases) EXPECT_EQ(map_ruvo_error("ruvo_token_encode2", c.code), c.status) << c.code;
}

}  // namespace
