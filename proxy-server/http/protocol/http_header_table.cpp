// The well-known header table and its look-up structures.
#include "http/http_header_table.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "webcore/dvw_base64.h"
#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "zfc/ZUTF8String.h"

constexpr HTTPHeaderInitRow ghdrInitList[] = {
    {"accept", 1, 0},
    {"accept-encoding", 2, 0},
    {"accept-language", 3, 0},
    {"accept-ranges", 4, 0},
    {"authorization", 5, 0},
    {"connection", 6, 0},
    {"content-encoding", 7, 0},
    {"content-language", 8, 0},
    {"content-length", 9, 0},
    {"content-location", 10, 0},
    {"content-type", 11, 0},
    {"date", 12, 0},
    {"etag", 13, 0},
    {"expect", 14, 0},
    {"host", 15, 0},
    {"if-modified-since", 16, 0},
    {"if-none-match", 17, 0},
    {"yt-creds", 18, 1},
    {"yt-groups", 19, 1},
    {"yt-remote-address", 20, 1},
    {"yt-remote-address-ipv6", 41, 1},
    {"yt-ssl-jct", 21, 1},
    {"yt-user", 22, 1},
    {"yt-user-l", 42, 1},
    {"keep-alive", 23, 0},
    {"last-modified", 24, 0},
    {"location", 25, 0},
    {"p3p", 26, 0},
    {"proxy-connection", 27, 0},
    {"referer", 28, 0},
    {"refresh", 29, 0},
    {"server", 30, 0},
    {"tcn", 31, 0},
    {"te", 32, 0},
    {"user-agent", 33, 0},
    {"vary", 34, 0},
    {"via", 35, 0},
    {"www-authenticate", 36, 0},
    {"x-old-content-length", 37, 0},
    {"transfer-encoding", 38, 0},
    {"cookie", 39, 0},
    {"set-cookie", 40, 0},
    {"content-md5", 43, 0},
    {"allow", 44, 0},
    {"content-range", 45, 0},
    {"public", 46, 0},
    {"proxy-authenticate", 47, 0},
    {"upgrade", 48, 0},
    {nullptr, 0, 0},
};

ZUTF8String_7_0_0* gintToName[HTTP_HDR_MAX + 1] = {};

namespace {

// Name to slot: a name's length with its first and last bytes (folded to
// lower case, "_" as "-") pick one bucket, and the bucket holds at most one
// row, so a look-up costs one multiplication and one comparison of the name
// (every header of every message is looked up, several times). No two rows
// share length, first and last byte; the multiplier that spreads them over
// the buckets without a collision is found by the compiler.
// A plain row's name is compared a word at a time: the name as up to
// three words (see nameWords), with the 0x20 bit of each letter in `letters`
// so that a word of the text ORed with it equals the row's word exactly when
// the text is the name in any case.
constexpr std::size_t kNameWords = 3;
struct NameSlot {
    const char* name;  // lower case, as in the row
    uint8_t length;
    uint8_t index;
    uint8_t alias;
    uint8_t wordCount;  // 0: compared byte by byte
    uint64_t words[kNameWords];
    uint64_t letters[kNameWords];
};
constexpr std::size_t kNameRows = 64;  // room for every row
constexpr unsigned kBucketBits = 8;
NameSlot g_nameRows[kNameRows];
// Bucket to row: 0 for an empty bucket, else the row's place plus one.
uint8_t g_buckets[std::size_t{1} << kBucketBits];
// Bit n set: some name has n bytes.
uint64_t g_nameLengths = 0;

// The two foldings as tables, one look-up per byte of a compared name:
// ASCII capitals to lower case, and for alias rows also "_" to "-".
struct FoldTables {
    unsigned char plain[256];
    unsigned char alias[256];
    constexpr FoldTables() : plain(), alias() {
        for (int c = 0; c < 256; ++c) {
            const int lowered = (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
            plain[c] = static_cast<unsigned char>(lowered);
            alias[c] = static_cast<unsigned char>(c == '_' ? '-' : lowered);
        }
    }
};
constexpr FoldTables kFold;

// What picks a name's bucket (see above); the name has 1 to 63 bytes.
constexpr uint32_t bucketKey(const char* name, std::size_t length) {
    return static_cast<uint32_t>(length) | uint32_t{kFold.alias[static_cast<unsigned char>(name[0])]} << 8 |
           uint32_t{kFold.alias[static_cast<unsigned char>(name[length - 1])]} << 16;
}

constexpr std::size_t bucketOf(uint32_t key, uint32_t multiplier) {
    return (key * multiplier) >> (32 - kBucketBits);
}

constexpr std::size_t textLength(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// The first multiplier that gives every row a bucket of its own; 0 when
// none of those tried does (two rows of the same length, first and last
// byte would need another key).
constexpr uint32_t findBucketMultiplier() {
    uint32_t multiplier = 0x9E3779B1u;
    for (int tries = 0; tries < 4096; ++tries, multiplier += 2) {
        bool taken[std::size_t{1} << kBucketBits] = {};
        bool collided = false;
        for (const HTTPHeaderInitRow* row = ghdrInitList; row->name != nullptr && !collided; ++row) {
            const std::size_t at = bucketOf(bucketKey(row->name, textLength(row->name)), multiplier);
            collided = taken[at];
            taken[at] = true;
        }
        if (!collided) return multiplier;
    }
    return 0;
}
constexpr uint32_t kBucketMultiplier = findBucketMultiplier();
static_assert(kBucketMultiplier != 0, "the well-known names need a bucket each");

uint64_t load64(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

uint64_t load32(const char* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The words a name of `length` bytes (4 to 24) is compared by, overlapping
// where the length is not a multiple of their size: two four-byte halves
// for a name shorter than 8, else eight-byte words from the start and one
// ending with the name. Returns their count.
std::size_t nameWords(const char* name, std::size_t length, uint64_t* words) {
    if (length < 8) {
        words[0] = load32(name) | load32(name + length - 4) << 32;
        return 1;
    }
    std::size_t count = 0;
    for (std::size_t at = 0; at + 8 < length; at += 8) words[count++] = load64(name + at);
    words[count++] = load64(name + length - 8);
    return count;
}

// Plain rows match in any case; alias rows also take "_" for "-".
bool sameName(const NameSlot& slot, const char* name) {
    if (slot.wordCount != 0) {
        uint64_t words[kNameWords];
        nameWords(name, slot.length, words);
        uint64_t differ = 0;
        for (std::size_t i = 0; i < slot.wordCount; ++i) differ |= (words[i] | slot.letters[i]) ^ slot.words[i];
        return differ == 0;
    }
    const unsigned char* fold = slot.alias ? kFold.alias : kFold.plain;
    const unsigned char* row = reinterpret_cast<const unsigned char*>(slot.name);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < slot.length; ++i) {
        if (fold[text[i]] != row[i]) return false;
    }
    return true;
}

void addNameRow(const HTTPHeaderInitRow& row, std::size_t place) {
    const std::size_t length = std::strlen(row.name);
    g_buckets[bucketOf(bucketKey(row.name, length), kBucketMultiplier)] = static_cast<uint8_t>(place + 1);
    NameSlot slot{row.name, static_cast<uint8_t>(length), static_cast<uint8_t>(row.index),
                  static_cast<uint8_t>(row.alias != 0), 0, {}, {}};
    if (row.alias == 0 && length >= 4 && length <= 8 * kNameWords) {
        slot.wordCount = static_cast<uint8_t>(nameWords(row.name, length, slot.words));
        // The same words over a text of the name's letters only.
        char letters[8 * kNameWords];
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(row.name[i]);
            letters[i] = (c >= 'a' && c <= 'z') ? 0x20 : 0;
        }
        nameWords(letters, length, slot.letters);
    }
    g_nameRows[place] = slot;
    g_nameLengths |= uint64_t{1} << length;
}

// Latin-1 lower-case map: A-Z and the accented capitals 0xC0..0xDE (but the
// multiplication sign 0xD7) move up by 0x20; every other byte stays.
struct LowerTable {
    unsigned char map[256];
    constexpr LowerTable() : map() {
        for (int i = 0; i < 256; ++i) {
            const bool upper = (i >= 'A' && i <= 'Z') || (i >= 0xC0 && i <= 0xDE && i != 0xD7);
            map[i] = static_cast<unsigned char>(upper ? i + 0x20 : i);
        }
    }
};
constexpr LowerTable kLower;

std::once_flag g_setupOnce;
std::atomic<bool> g_setupDone{false};
unsigned long g_setupStatus = 0;

void buildTables() {
    std::size_t rows = 0;
    for (const HTTPHeaderInitRow* row = ghdrInitList; row->name != nullptr; ++row) {
        addNameRow(*row, rows++);
        auto* name = new (std::nothrow) ZUTF8String_7_0_0(row->name);
        if (name == nullptr) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_error, QNFWA0150E);
            g_setupStatus = QNFWA0150E;
            return;
        }
        lRWtoLower(*name);
        gintToName[row->index] = name;
    }
}

}  // namespace

unsigned long HTTPMessageSetup() {
    // Every message asks: once the tables are built, the answer costs one
    // load (the library's once-call sets thread-locals even when done).
    if (g_setupDone.load(std::memory_order_acquire)) return g_setupStatus;
    std::call_once(g_setupOnce, [] {
        buildTables();
        g_setupDone.store(true, std::memory_order_release);
    });
    return g_setupStatus;
}

uint32_t HTTPHeaderSlot(const char* name, std::size_t length) {
    if (name == nullptr || length >= 64 || (g_nameLengths & (uint64_t{1} << length)) == 0) return 0;
    const uint8_t bucket = g_buckets[bucketOf(bucketKey(name, length), kBucketMultiplier)];
    if (bucket == 0) return 0;
    const NameSlot& slot = g_nameRows[bucket - 1];
    return slot.length == length && sameName(slot, name) ? slot.index : 0;
}

void lRWtoLower(char* text) {
    if (text == nullptr) return;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p) *p = kLower.map[*p];
}

void lRWtoLower(std::string_view name, char* out) {
    for (std::size_t i = 0; i < name.size(); ++i)
        out[i] = static_cast<char>(kLower.map[static_cast<unsigned char>(name[i])]);
}

uint32_t lRWtoLowerHashed(std::string_view name, char* out) {
    uint32_t hash = ZUTF8Text_7_0_0::kHashStart;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = kLower.map[static_cast<unsigned char>(name[i])];
        out[i] = static_cast<char>(c);
        hash = ZUTF8Text_7_0_0::hashStep(hash, c);
    }
    return hash;
}

void lRWtoLower(ZUTF8String_7_0_0& text) {
    const std::string& s = text.str();
    std::size_t i = 0;
    while (i < s.size() && kLower.map[static_cast<unsigned char>(s[i])] == static_cast<unsigned char>(s[i])) ++i;
    if (i == s.size()) return;  // already lower case: no copy
    std::string lowered(s);
    for (; i < lowered.size(); ++i)
        lowered[i] = static_cast<char>(kLower.map[static_cast<unsigned char>(lowered[i])]);
    text = ZUTF8String_7_0_0(std::move(lowered));
}

char* encode_base64(const char* text) {
    if (text == nullptr) text = "";
    return base64_std_encode(text, std::strlen(text));
}
