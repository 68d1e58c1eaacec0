// The grammar of free-form dates ("6 Nov 1994 08:49:37 +0100", "Nov 6",
// "2:30pm", "1 hour", ...), the fall-back of parse_http_date.
//
// Each call keeps its working values in its own parser object, so calls
// need no lock. Dates without a zone are local time and are converted with
// the zone rules in force on that date (mktime), never with an offset
// cached at another moment: across a daylight-saving change an offset read
// an hour earlier would put them an hour off.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "http/http_date.h"

namespace {

enum class Tok {
    End,
    UNumber,    // unsigned number
    SNumber,    // "+" or "-" directly followed by digits
    Month,      // value 1..12
    Day,        // weekday name (its value is not used)
    Meridian,   // value Am or Pm
    Zone,       // value: minutes west of GMT, standard time
    DayZone,    // the same, daylight saving in force
    SecUnit,    // value: seconds per unit
    MonthUnit,  // value: months per unit
    Char,       // any other byte, value = the byte
    Error,
};

enum Meridian { Am = 0, Pm = 1, Hours24 = 2 };
enum class Dst { Off, On, Maybe };

struct Token {
    Tok kind;
    int64_t value;
};

struct Word {
    const char* name;
    Tok kind;
    int64_t value;
};

const Word kMonthsAndDays[] = {
    {"january", Tok::Month, 1},   {"february", Tok::Month, 2}, {"march", Tok::Month, 3},
    {"april", Tok::Month, 4},     {"may", Tok::Month, 5},      {"june", Tok::Month, 6},
    {"july", Tok::Month, 7},      {"august", Tok::Month, 8},   {"september", Tok::Month, 9},
    {"october", Tok::Month, 10},  {"november", Tok::Month, 11}, {"december", Tok::Month, 12},
    {"sunday", Tok::Day, 0},      {"monday", Tok::Day, 1},     {"tuesday", Tok::Day, 2},
    {"wednesday", Tok::Day, 3},   {"thursday", Tok::Day, 4},   {"friday", Tok::Day, 5},
    {"saturday", Tok::Day, 6},
};

const Word kUnits[] = {
    {"year", Tok::MonthUnit, 12}, {"month", Tok::MonthUnit, 1}, {"week", Tok::SecUnit, 604800},
    {"day", Tok::SecUnit, 86400}, {"hour", Tok::SecUnit, 3600}, {"minute", Tok::SecUnit, 60},
    {"min", Tok::SecUnit, 60},    {"second", Tok::SecUnit, 1},  {"sec", Tok::SecUnit, 1},
};

const Word kZones[] = {
    {"gmt", Tok::Zone, 0},        {"ut", Tok::Zone, 0},         {"utc", Tok::Zone, 0},
    {"cut", Tok::Zone, 0},        {"z", Tok::Zone, 0},          {"wet", Tok::Zone, 0},
    {"bst", Tok::DayZone, 0},     {"nst", Tok::Zone, 210},      {"ndt", Tok::DayZone, 210},
    {"ast", Tok::Zone, 240},      {"adt", Tok::DayZone, 240},   {"est", Tok::Zone, 300},
    {"edt", Tok::DayZone, 300},   {"cst", Tok::Zone, 360},      {"cdt", Tok::DayZone, 360},
    {"mst", Tok::Zone, 420},      {"mdt", Tok::DayZone, 420},   {"pst", Tok::Zone, 480},
    {"pdt", Tok::DayZone, 480},   {"yst", Tok::Zone, 540},      {"akst", Tok::Zone, 540},
    {"ydt", Tok::DayZone, 540},   {"akdt", Tok::DayZone, 540},  {"hst", Tok::Zone, 600},
    {"hast", Tok::Zone, 600},     {"hadt", Tok::DayZone, 600},  {"mez", Tok::Zone, -60},
    {"cet", Tok::Zone, -60},      {"met", Tok::Zone, -60},      {"ces", Tok::DayZone, -60},
    {"cest", Tok::DayZone, -60},  {"mezt", Tok::DayZone, -60},  {"eet", Tok::Zone, -120},
    {"msk", Tok::Zone, -180},     {"msd", Tok::DayZone, -180},  {"wast", Tok::Zone, -480},
    {"hkt", Tok::Zone, -480},     {"cct", Tok::Zone, -480},     {"wadt", Tok::DayZone, -480},
    {"jst", Tok::Zone, -540},     {"kst", Tok::Zone, -540},     {"kdt", Tok::Zone, -540},
    {"cast", Tok::Zone, -570},    {"cadt", Tok::DayZone, -570}, {"east", Tok::Zone, -600},
    {"eadt", Tok::DayZone, -600}, {"nzst", Tok::Zone, -720},    {"nzdt", Tok::DayZone, -720},
};

// Words keep at most this many letters; the rest is read and dropped.
constexpr size_t kMaxWord = 19;
// Numbers stop growing here: every field they can fill is far smaller.
constexpr int64_t kNumberCap = INT64_C(1000000000000);

template <size_t N>
const Word* findWord(const Word (&table)[N], const std::string& word) {
    for (const Word& w : table) {
        if (word == w.name) return &w;
    }
    return nullptr;
}

Token lookupWord(std::string word) {
    const bool abbreviated = word.size() == 3 || (word.size() == 4 && word[3] == '.');
    if (abbreviated) {
        for (const Word& w : kMonthsAndDays) {
            if (std::strncmp(word.c_str(), w.name, 3) == 0) return {w.kind, w.value};
        }
    } else if (const Word* w = findWord(kMonthsAndDays, word)) {
        return {w->kind, w->value};
    }
    if (const Word* w = findWord(kZones, word)) return {w->kind, w->value};
    if (const Word* w = findWord(kUnits, word)) return {w->kind, w->value};
    if (word.size() > 1 && word.back() == 's') {
        if (const Word* w = findWord(kUnits, word.substr(0, word.size() - 1))) return {w->kind, w->value};
    }
    std::string undotted;
    for (char c : word) {
        if (c != '.') undotted.push_back(c);
    }
    if (undotted == "am") return {Tok::Meridian, Am};
    if (undotted == "pm") return {Tok::Meridian, Pm};
    if (undotted.size() != word.size()) {
        if (const Word* w = findWord(kZones, undotted)) return {w->kind, w->value};
    }
    // Any other word counts as a zone of offset 0 (valid only after a time).
    return {Tok::Zone, 0};
}

std::vector<Token> tokenize(const char* text) {
    std::vector<Token> tokens;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
        while (std::isspace(*p)) ++p;
        const unsigned char c = *p;
        if (c == '\0') break;
        if (c == '(') {
            int depth = 0;
            do {
                const unsigned char d = *p++;
                if (d == '\0' || d == '\r' || d >= 128) {
                    tokens.push_back({Tok::Error, 0});
                    return tokens;
                }
                if (d == '\\') {
                    if (*p == '\0') {
                        tokens.push_back({Tok::Error, 0});
                        return tokens;
                    }
                    ++p;
                } else if (d == '(') {
                    ++depth;
                } else if (d == ')') {
                    --depth;
                }
            } while (depth > 0);
            continue;
        }
        const bool sign = (c == '+' || c == '-');
        if (sign && !std::isdigit(p[1])) {
            ++p;
            continue;
        }
        if (sign || std::isdigit(c)) {
            if (sign) ++p;
            int64_t value = 0;
            for (; std::isdigit(*p); ++p) {
                if (value < kNumberCap) value = value * 10 + (*p - '0');
            }
            tokens.push_back(sign ? Token{Tok::SNumber, c == '-' ? -value : value}
                                  : Token{Tok::UNumber, value});
            continue;
        }
        if (c < 128 && std::isalpha(c)) {
            std::string word;
            for (; *p < 128 && (std::isalpha(*p) || *p == '.'); ++p) {
                if (word.size() < kMaxWord) word.push_back(static_cast<char>(std::tolower(*p)));
            }
            tokens.push_back(lookupWord(std::move(word)));
            continue;
        }
        tokens.push_back({Tok::Char, c});
        ++p;
    }
    tokens.push_back({Tok::End, 0});
    return tokens;
}

bool isLeap(int64_t year) {
    return year % 4 == 0;
}

int64_t monthLength(int64_t year, int64_t month) {
    static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kLengths[month - 1];
}

struct Fields {
    int64_t year, month, day, hour, minutes, seconds;
    Meridian meridian;
};

// The checked calendar fields; false outside the supported range.
bool normalise(Fields& f) {
    if (f.year < 0) f.year = -f.year;
    if (f.year < 100) {
        f.year += 1900;
        if (f.year < 1970) f.year += 100;
    }
    if (f.year < 1970 || f.year > 2038 || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > monthLength(f.year, f.month))
        return false;
    if (f.minutes < 0 || f.minutes > 59 || f.seconds < 0 || f.seconds > 61) return false;
    if (f.meridian == Hours24) {
        if (f.hour < 0 || f.hour > 23) return false;
    } else {
        if (f.hour < 1 || f.hour > 12) return false;
        if (f.hour == 12) f.hour = 0;
        if (f.meridian == Pm) f.hour += 12;
    }
    f.meridian = Hours24;
    return true;
}

// Seconds of the fields read in a zone; false when they are out of range.
bool convert(Fields f, int64_t zoneMinutesWest, Dst dst, int64_t* out) {
    if (!normalise(f)) return false;
    if (dst == Dst::Maybe) {
        // Local time, with the zone rules of that date.
        struct tm tm {};
        tm.tm_year = static_cast<int>(f.year - 1900);
        tm.tm_mon = static_cast<int>(f.month - 1);
        tm.tm_mday = static_cast<int>(f.day);
        tm.tm_hour = static_cast<int>(f.hour);
        tm.tm_min = static_cast<int>(f.minutes);
        tm.tm_sec = static_cast<int>(f.seconds);
        tm.tm_isdst = -1;
        *out = static_cast<int64_t>(mktime(&tm));
        return true;
    }
    int64_t days = 0;
    for (int64_t y = 1970; y < f.year; ++y) days += isLeap(y) ? 366 : 365;
    for (int64_t m = 1; m < f.month; ++m) days += monthLength(f.year, m);
    days += f.day - 1;
    int64_t result = days * 86400 + f.hour * 3600 + f.minutes * 60 + f.seconds + zoneMinutesWest * 60;
    if (dst == Dst::On) result -= 3600;
    *out = result;
    return true;
}

struct tm localFields(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    return tm;
}

class DateParser {
public:
    DateParser(const char* text, int64_t reference) : tokens_(tokenize(text)), reference_(reference) {
        const struct tm now = localFields(reference);
        year_ = now.tm_year + 1900;
        month_ = now.tm_mon + 1;
        day_ = now.tm_mday;
    }

    // False when the text is no date.
    bool run(int64_t* out) {
        while (peek().kind != Tok::End) {
            if (!item()) return false;
        }
        if (times_ > 1 || dates_ > 1) return false;

        int64_t start = 0;
        if (dates_ > 0 || times_ > 0) {
            if (!convert({year_, month_, day_, hour_, minutes_, seconds_, meridian_}, zone_, dst_, &start))
                return false;
        } else {
            start = reference_;
            if (relatives_ == 0) {
                struct tm midnight = localFields(reference_);
                midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
                midnight.tm_isdst = -1;
                start = static_cast<int64_t>(mktime(&midnight));
            }
        }
        if (__builtin_add_overflow(start, relSeconds_, &start)) return false;
        if (relMonths_ != 0) {
            // Same day of month and time of day, so many months on; a day
            // that month lacks, or a year outside the calendar, is no date.
            const struct tm old = localFields(start);
            int64_t months = 0;
            if (__builtin_add_overflow((old.tm_year + 1900) * INT64_C(12) + old.tm_mon, relMonths_, &months) ||
                months < 0)
                return false;
            int64_t moved = 0;
            if (!convert({months / 12, months % 12 + 1, old.tm_mday, old.tm_hour, old.tm_min, old.tm_sec, Hours24},
                         0, Dst::Maybe, &moved))
                return false;
            const struct tm now = localFields(moved);
            start = moved + ((old.tm_hour + 1) % 24 - (now.tm_hour + 1) % 24) * INT64_C(3600);
        }
        *out = start;
        return true;
    }

private:
    const Token& peek(size_t ahead = 0) const {
        const size_t i = pos_ + ahead;
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }
    bool isChar(size_t ahead, char c) const {
        return peek(ahead).kind == Tok::Char && peek(ahead).value == static_cast<unsigned char>(c);
    }
    bool isUnit(size_t ahead) const {
        return peek(ahead).kind == Tok::SecUnit || peek(ahead).kind == Tok::MonthUnit;
    }
    // A signed number that is a zone, not the count of a relative item.
    bool isZoneNumber(size_t ahead) const {
        return peek(ahead).kind == Tok::SNumber && !isUnit(ahead + 1);
    }

    bool item() {
        const Token& t = peek();
        switch (t.kind) {
            case Tok::UNumber:
                if (isChar(1, ':')) return timeWithColons();
                if (isChar(1, '/')) return slashDate();
                if (peek(1).kind == Tok::Month) return dayMonthDate();
                if (isUnit(1)) return relative();
                return plainNumberTime();
            case Tok::SNumber:
                if (isUnit(1)) return relative();
                return false;  // a zone must follow a time
            case Tok::Month:
                return monthDayDate();
            case Tok::Day:
                return weekdayDate();
            default:
                return false;
        }
    }

    bool relative() {
        const int64_t count = peek().value;
        const Token& unit = peek(1);
        int64_t amount = 0;
        int64_t& total = unit.kind == Tok::SecUnit ? relSeconds_ : relMonths_;
        // Many large relative items must not wrap round into a small offset.
        if (__builtin_mul_overflow(count, unit.value, &amount) || __builtin_add_overflow(total, amount, &total))
            return false;
        pos_ += 2;
        ++relatives_;
        return true;
    }

    // N [meridian]: below 100 an hour, else hhmm.
    bool plainNumberTime() {
        const int64_t n = peek().value;
        ++pos_;
        if (n < 100) {
            hour_ = n;
            minutes_ = 0;
        } else {
            hour_ = n / 100;
            minutes_ = n % 100;
        }
        seconds_ = 0;
        meridian_ = Hours24;
        if (peek().kind == Tok::Meridian) {
            meridian_ = static_cast<Meridian>(peek().value);
            ++pos_;
        }
        ++times_;
        return optionalZone();
    }

    // N:N[:N] then a meridian, or a signed zone, or neither.
    bool timeWithColons() {
        if (peek(2).kind != Tok::UNumber) return false;
        hour_ = peek().value;
        minutes_ = peek(2).value;
        seconds_ = 0;
        pos_ += 3;
        if (isChar(0, ':')) {
            if (peek(1).kind != Tok::UNumber) return false;
            seconds_ = peek(1).value;
            pos_ += 2;
        }
        ++times_;
        meridian_ = Hours24;
        if (peek().kind == Tok::Meridian) {
            meridian_ = static_cast<Meridian>(peek().value);
            ++pos_;
            return optionalZone();
        }
        if (isZoneNumber(0)) {
            if (!zoneFromNumber(peek().value)) return false;
            ++pos_;
            return true;
        }
        return optionalZone();
    }

    bool optionalZone() {
        const Token& t = peek();
        if (t.kind == Tok::Zone) {
            ++pos_;
            if (isZoneNumber(0)) {
                // "GMT+0300": only a zone of offset 0 takes a number.
                if (t.value != 0) return false;
                if (!zoneFromNumber(peek().value)) return false;
                ++pos_;
                return true;
            }
            zone_ = t.value;
            dst_ = Dst::Off;
            return true;
        }
        if (t.kind == Tok::DayZone) {
            ++pos_;
            zone_ = t.value;
            dst_ = Dst::On;
            return true;
        }
        if (isZoneNumber(0)) {
            if (!zoneFromNumber(t.value)) return false;
            ++pos_;
        }
        return true;
    }

    // +hhmm is east of GMT, -hhmm west.
    bool zoneFromNumber(int64_t number) {
        const int64_t magnitude = number < 0 ? -number : number;
        if (magnitude > 9999 || magnitude % 100 >= 60) return false;
        const int64_t minutes = (magnitude / 100) * 60 + magnitude % 100;
        zone_ = number < 0 ? minutes : -minutes;
        dst_ = Dst::Off;
        return true;
    }

    // N/N or N/N/N.
    bool slashDate() {
        if (peek(2).kind != Tok::UNumber) return false;
        const int64_t first = peek().value, second = peek(2).value;
        pos_ += 3;
        if (isChar(0, '/')) {
            if (peek(1).kind != Tok::UNumber) return false;
            const int64_t third = peek(1).value;
            pos_ += 2;
            if (first > 100) {
                year_ = first;
                month_ = second;
                day_ = third;
            } else {
                month_ = first;
                day_ = second;
                year_ = third;
            }
        } else {
            month_ = first;
            day_ = second;
        }
        ++dates_;
        return true;
    }

    // N M [N]
    bool dayMonthDate() {
        day_ = peek().value;
        month_ = peek(1).value;
        pos_ += 2;
        if (peek().kind == Tok::UNumber) {
            year_ = peek().value;
            ++pos_;
        }
        ++dates_;
        return true;
    }

    // M N [, N]
    bool monthDayDate() {
        if (peek(1).kind != Tok::UNumber) return false;
        month_ = peek().value;
        day_ = peek(1).value;
        pos_ += 2;
        if (isChar(0, ',')) {
            if (peek(1).kind != Tok::UNumber) return false;
            year_ = peek(1).value;
            pos_ += 2;
        }
        ++dates_;
        return true;
    }

    // D , N M N  or  D , N M S ("Sunday, 06-Nov-94": the dashes are skipped
    // or read as the year's sign).
    bool weekdayDate() {
        if (!isChar(1, ',') || peek(2).kind != Tok::UNumber || peek(3).kind != Tok::Month) return false;
        const Token& year = peek(4);
        if (year.kind != Tok::UNumber && year.kind != Tok::SNumber) return false;
        day_ = peek(2).value;
        month_ = peek(3).value;
        year_ = year.value < 0 ? -year.value : year.value;
        pos_ += 5;
        ++dates_;
        return true;
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int64_t reference_;
    int64_t year_, month_, day_;
    int64_t hour_ = 0, minutes_ = 0, seconds_ = 0;
    Meridian meridian_ = Hours24;
    int64_t zone_ = 0;
    Dst dst_ = Dst::Maybe;
    int times_ = 0, dates_ = 0, relatives_ = 0;
    int64_t relSeconds_ = 0, relMonths_ = 0;
};

}  // namespace

int64_t parsedate(const char* text, const timeinfo_s_t* timeinfo) {
    if (text == nullptr) return -1;
    timeinfo_s_t now {};
    if (timeinfo == nullptr) {
        if (get_timeinfo(&now) != 0) return -1;
        timeinfo = &now;
    }
    DateParser parser(text, timeinfo->time);
    int64_t result = -1;
    if (!parser.run(&result)) return -1;
    // One second before the epoch would read as a failure.
    return result == -1 ? 0 : result;
}
