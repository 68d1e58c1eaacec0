/*
 * Holds one command word as typed, beside a lower-cased copy, and converts it to and from typed
 * values. The conversions that return int give 1 on success and 0 on refusal, which the caller
 * must test before using the result. hash and asBool work on the lower-cased copy, while compare
 * and partialMatch use the text as typed.
 */
#include "admin/KVWToken.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "webcore/webmsg.h"
#include "wwm_msgs.h"

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, and a plain char holding a byte above 127 can be negative.
std::string lowered(const std::string& text) {
    std::string out(text);
    // Bytes of multi-byte characters are left alone: command words are ASCII.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Exactly the numbers sscanf's format reads, with nothing after them ("%n"
// at the end marks the bytes consumed).
bool scanExactly(const std::string& text, const char* format, int* a, int* b, int* c, int* d, int wanted) {
    // Stays -1 when matching stops before %n, which sscanf does not count in its result. For
    // "1-2:3:4x" got is 4, but consumed is 7 of 8 characters, so the text is refused.
    int consumed = -1;
    int got = 0;
    switch (wanted) {
        case 1: got = std::sscanf(text.c_str(), format, a, &consumed); break;
        case 4: got = std::sscanf(text.c_str(), format, a, b, c, d, &consumed); break;
        default: return false;
    }
    return got == wanted && consumed >= 0 && static_cast<size_t>(consumed) == text.size();
}

// A sign needs at least one digit after it: "+" and the empty string are refused.
bool isDecimal(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

// lower_ is built from text_ because text has been moved from by then. Members are initialised in
// declaration order, so text_ must be declared before lower_.
KVWToken::KVWToken(std::string text) : text_(std::move(text)), lower_(lowered(text_)) {}

// Tokens with the same text hash alike, but so do "List" and "list", which compare tells apart.
uint32_t KVWToken::hash() const {
    uint32_t h = 2166136261u;  // FNV-1a over the lower-cased text
    for (unsigned char c : lower_) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

int KVWToken::compare(const KVWToken& other) const { return text_.compare(other.text_); }

bool KVWToken::partialMatch(const KVWToken& other) const { return partialMatch(std::string_view(other.text_)); }

// This token is the abbreviation and word the full form: "li" matches "list", not the reverse. An
// empty token matches every word.
bool KVWToken::partialMatch(std::string_view word) const {
    return word.size() >= text_.size() && word.compare(0, text_.size(), text_) == 0;
}

// Writes *value on failure too, so a 0 there means either a word for false or an unknown word; the
// return value tells which.
int KVWToken::asBool(int* value) const {
    static const struct {
        const char* word;
        int value;
    } kWords[] = {{"true", 1}, {"false", 0}, {"yes", 1}, {"no", 0}, {"1", 1}, {"0", 0}, {"on", 1}, {"off", 0}};
    for (const auto& w : kWords) {
        if (lower_ == w.word) {
            *value = w.value;
            return 1;
        }
    }
    *value = 0;
    return 0;
}

int KVWToken::asAbsoluteDate(std::time_t* time) const {
    struct tm parts {};
    const char* end = strptime(text_.c_str(), "%Y-%m-%d-%H:%M:%S", &parts);
    // strptime returns null on a mismatch and otherwise the first unread character, so trailing
    // text is refused as well.
    if (end == nullptr || *end != '\0') return 0;
    const int year = parts.tm_year + 1900;
    if (year < 1970 || year > 2035) return 0;
    // Local time as written, daylight saving not in effect.
    parts.tm_isdst = 0;
    const std::time_t t = mktime(&parts);
    if (t == static_cast<std::time_t>(-1)) return 0;
    *time = t;
    return 1;
}

// All four parts are required: "1-02:03:04" gives 86400 + 7200 + 180 + 4 = 93784 seconds.
int KVWToken::asRelativeTime(long* seconds) const {
    int days = 0, hours = 0, minutes = 0, secs = 0;
    // Every part must be digits: sscanf would take signs and blanks.
    for (char c : text_)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != ':') return 0;
    if (text_.empty() || text_[0] == '-') return 0;
    if (!scanExactly(text_, "%d-%d:%d:%d%n", &days, &hours, &minutes, &secs, 4)) return 0;
    if (days < 0 || days > 999 || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || secs < 0 || secs > 59)
        return 0;
    *seconds = days * 86400L + hours * 3600L + minutes * 60L + secs;
    return 1;
}

int KVWToken::asUnsignedInt(unsigned int* value) const {
    // strtol would skip leading blanks and stop quietly at trailing text, so the form is checked
    // first.
    if (!isDecimal(text_) || text_[0] == '-') return 0;
    // strtol sets errno on overflow but does not clear it, so an old error would look like a
    // failure here. The upper limit is INT_MAX: 2147483648 is refused although it fits an unsigned
    // int.
    errno = 0;
    const long number = std::strtol(text_.c_str(), nullptr, 10);
    if (errno != 0 || number < 0 || number > INT_MAX) return 0;
    *value = static_cast<unsigned int>(number);
    return 1;
}

// The %c picks up a non-blank character after the number and raises the count, so "80x" is
// refused. "8000-8010" and "80-80" pass, "8010-8000" does not.
bool KVWToken::asPortRange() const {
    const auto valid = [](long port) { return port >= 1 && port <= 65535; };
    char trailing = 0;
    if (text_.find('-') == std::string::npos) {
        long port = 0;
        return std::sscanf(text_.c_str(), "%ld %c", &port, &trailing) == 1 && valid(port);
    }
    long first = 0, second = 0;
    return std::sscanf(text_.c_str(), "%ld - %ld %c", &first, &second, &trailing) == 2 && valid(first) &&
           valid(second) && second >= first;
}

uint32_t KVWToken::asUnsigned32() const { return static_cast<uint32_t>(std::strtoul(text_.c_str(), nullptr, 10)); }

std::string KVWToken::formatBool(int flag) {
    const char* text = kvw_i18n_msg(flag != 0 ? QNFWM1423I : QNFWM1424I);
    return text != nullptr ? text : "";
}

std::string KVWToken::formatAbsoluteDate(std::time_t seconds) {
    struct tm parts {};
    char out[80];
    if (localtime_r(&seconds, &parts) == nullptr) return {};
    const size_t n = std::strftime(out, sizeof out, "%Y-%m-%d-%H:%M:%S", &parts);
    return std::string(out, n);
}

// Parts are not zero-padded: 93784 seconds gives "1-2:3:4", which asRelativeTime reads back as the
// same number.
std::string KVWToken::formatRelativeTime(unsigned long seconds) {
    char out[64];
    std::snprintf(out, sizeof out, "%lu-%lu:%lu:%lu", seconds / 86400, (seconds % 86400) / 3600,
                  (seconds % 3600) / 60, seconds % 60);
    return out;
}

std::string KVWToken::formatUnsignedInt(unsigned int value) { return std::to_string(value); }
