// The failover cookie's content and wire form, the one place that writes
// and reads it: the cookie cutter of the reverse proxy and of the plug-in
// (which add configuration, credentials, messages and the authentication
// call) and the tests of the failover authentication module use it.
//
// A failover cookie is an authentication token (type 0, tag "KV-ID"),
// encrypted and not signed, under the key-table entry
// CDSSO_FAILOVER_KEY_NAME. The token holds the principal, its domain
// ("Domain" when the credential has none), the time the cookie was first
// written, and an attribute list that begins with the time stamps below,
// each written as "%8lx." (hexadecimal seconds), followed by the copied
// credential attributes.
//
// The servers of a cluster exchange the cookie in this form, so it stays
// encrypted-only (triple DES in CBC mode, no signature): a forged or
// altered cookie is refused only when it no longer decodes, and bits of a
// block can be changed at the price of garbling the block before it.
//
// Nothing here logs: callers report findings and token statuses with the
// messages of their own component. Times are seconds since the epoch;
// "now" is always passed in.
#ifndef WEBCORE_FAILOVER_FAILOVERTOKEN_H
#define WEBCORE_FAILOVER_FAILOVERTOKEN_H

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

#include "webcore/cdsso.h"

namespace failover {

// Stamp attributes.
inline constexpr char kIssuedStamp[] = "dvwfo0";          // time of this issue
inline constexpr char kActivityStamp[] = "dvwfo1";        // inactivity time-out falls due
inline constexpr char kLifetimeStamp[] = "dvwfo2";        // session lifetime ends
inline constexpr char kCreatedStamp[] = "dvwfo3";         // session was created
inline constexpr char kDefaultDomain[] = "Domain";
// The mechanism of a cookie that names no authentication method.
inline constexpr char kDefaultMechanism[] = "failover-password";

// "%8lx.": right-aligned lower-case hexadecimal seconds and a ".".
std::string formatStamp(std::time_t t);
// Hexadecimal seconds (blanks before them allowed) up to a "." or the end;
// nullopt for anything else, including more than 16 digits.
std::optional<std::time_t> parseStamp(const char* text);

// The stamps a new cookie carries; an absent one is not written.
struct Stamps {
    std::time_t issued = 0;
    std::optional<std::time_t> activityExpiry;
    std::optional<std::time_t> lifetimeExpiry;
    std::optional<std::time_t> created;  // written only when not 0
};

// A new token: principal and domain copied (a NULL or empty domain
// becomes "Domain"), the stamps, then the copied attributes (taken over;
// NULL for none), timestamp = stamps.issued. NULL when memory runs out
// (the attributes are freed then). Free it with cdsso_authtok_free.
cdsso_authtok* makeToken(const char* principal, const char* domain, const Stamps& stamps,
                         cdsso_attrlist* copied);

// The cookie text of a token (free it with cdsso_free), and back. The
// results are the token statuses of cdsso.h (CDSSO_*); local_code_page as
// there.
int encode(const cdsso_authtok* token, int local_code_page, char** text, std::size_t* length);
int decode(const char* text, std::size_t length, int local_code_page, cdsso_authtok** token);

// The stamp of a name (its first value) in a decoded token.
enum class StampState { absent, unreadable, present };
StampState readStamp(const cdsso_authtok& token, const char* name, std::time_t* value);

// A re-issue: "dvwfo0" becomes now and "dvwfo1" the new activity expiry.
// False when the token lacks either (nothing is changed then).
bool restamp(cdsso_authtok* token, std::time_t now, std::time_t activityExpiry);

// What a reader requires of a decoded cookie.
struct Rules {
    std::time_t lifetime = 3600;   // seconds around the token's timestamp
    bool requireLifetime = false;  // "dvwfo2" must be there
    bool requireActivity = false;  // "dvwfo1" must be there
};

// What the checks found; a reader refuses the cookie on any finding.
enum Finding : unsigned {
    kTooOld = 1u << 0,            // timestamp more than the lifetime away; nothing else checked
    kLifetimeOver = 1u << 1,      // "dvwfo2" before now (or unreadable)
    kLifetimeMissing = 1u << 2,   // required and absent
    kActivityOver = 1u << 3,      // "dvwfo1" before now (or unreadable)
    kActivityMissing = 1u << 4,   // required and absent
};

struct Checked {
    unsigned findings = 0;              // Finding bits
    std::optional<std::time_t> lifetimeExpiry;  // "dvwfo2" when present
    std::optional<std::time_t> created;         // "dvwfo3" when present
};

// The age and stamp checks of a decoded cookie. A stamp of 0 means "none"
// (a session without a lifetime or an inactivity time-out) and never
// expires.
Checked check(const cdsso_authtok& token, const Rules& rules, std::time_t now);

// The first value of the authentication-method attribute, NULL when the
// token has none.
const char* method(const cdsso_authtok& token);
// The failover mechanism a cookie's method authenticates with:
// kDefaultMechanism for none, NULL for a method outside the table.
const char* mechanismFor(const char* method);

}  // namespace failover

#endif
