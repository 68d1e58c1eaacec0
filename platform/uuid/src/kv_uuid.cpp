// Version-1 UUIDs. One process-wide state: the last timestamp, a counter
// that lets up to ten identifiers share one clock reading, the clock
// sequence and its small generator, and the host's hardware address.
#include "kv_uuid.h"

#include "kv_uuid_clock.h"
#include "kv/kv_base.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Copied out by kv_uuid_create_nil and by parsing a null text, and compared against by
// kv_uuid_is_nil.
extern "C" const kv_uuid_t uuid_g_nil_uuid = {0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}};

namespace {
// Declared ahead of its definition so that g_clock can be initialised with it.
uint64_t systemTimestamp();
}  // namespace

// The clock the module reads; tests of the library put their own in.
uint64_t (*kvuuid::g_clock)() = systemTimestamp;

namespace {

// 100-nanosecond intervals from 15 October 1582 to 1 January 1970.
constexpr uint64_t kGregorianOffset = 0x01B21DD213814000ULL;

// The mutex covers the timestamp, counter, clock sequence and generator while kv_uuid_create
// advances them. The address is stored before haveAddress turns true, so a caller that sees the
// flag set finds the bytes filled in.
struct UuidState {
    std::mutex mutex;
    uint64_t lastTime = 0;
    uint16_t counter = 0;
    uint16_t clockSeq = 0;
    uint32_t m = 971, ia = 11113, ib = 104322, irand = 4181;
    std::atomic<bool> haveAddress{false};
    uint8_t address[6] = {};
};

// Readings have microsecond resolution, so two different ones are at least 10 units apart. That
// gap is what lets kv_uuid_create add 1 to 9 to a repeated reading without running into the next
// one.
uint64_t systemTimestamp() {
    struct timeval tv {};
    if (gettimeofday(&tv, nullptr) != 0) {
        perror("uuid__get_os_time");
        exit(-1);
    }
    // One second and 5 microseconds after the 1970 epoch gives 10000000 + 50 units, plus the
    // offset.
    return static_cast<uint64_t>(tv.tv_sec) * 10000000ULL +
           static_cast<uint64_t>(tv.tv_usec) * 10ULL + kGregorianOffset;
}

uint64_t nowTimestamp() { return kvuuid::g_clock(); }

// Three counters advance by fixed steps and wrap by subtraction; they then drive a
// multiply-and-add on irand, modulo 2^32. On the first call m goes from 971 to 978 and ib from
// 104322 to 178261; on the second ib reaches 252200, exceeds its limit and drops to 155967.
uint16_t nextRandom(UuidState& s) {
    s.m += 7;
    s.ia += 1907;
    s.ib += 73939;
    if (s.m > 9972) s.m -= 9871;
    if (s.ia > 99990) s.ia -= 89989;
    if (s.ib > 224728) s.ib -= 96233;
    s.irand = s.irand * s.m + s.ib + s.ia;
    // The high half is not masked, so the result can use all 16 bits; users of the clock sequence
    // cut it to 14.
    return static_cast<uint16_t>((s.irand & 0x3FFF) ^ (s.irand >> 16));
}

// The caller holds the mutex. Zero counts as unset: it triggers a fresh draw on entry and is
// skipped on wrapping, so 0x3FFF is followed by 1.
void newClockSeq(UuidState& s) {
    if (s.clockSeq == 0) s.clockSeq = nextRandom(s);
    s.clockSeq = (s.clockSeq + 1) & 0x3FFF;
    if (s.clockSeq == 0) s.clockSeq = 1;
}

// Initialised exactly once, even when several threads make their first
// call together (a function-local static is thread-safe).
UuidState& state() {
    // The object is never deleted, so calls made during process exit still find it.
    static UuidState* s = [] {
        auto* st = new UuidState();
        const uint64_t t = nowTimestamp();
        // The process id and the four 16-bit pieces of the time go into the seed, so two processes
        // with different ids that read the same time start from different seeds.
        st->irand += static_cast<uint32_t>(getpid()) +
                     static_cast<uint32_t>((t & 0xFFFF) ^ ((t >> 16) & 0xFFFF) ^
                                           ((t >> 32) & 0xFFFF) ^ ((t >> 48) & 0xFFFF));
        // A first identifier made within this same reading therefore takes the repeated-reading
        // path and gets the reading plus 1.
        st->lastTime = nowTimestamp();
        st->clockSeq = nextRandom(*st);
        return st;
    }();
    return *s;
}

// The variant byte must not have its top three bits all set.
bool variantOk(const kv_uuid_t* u) {
    // 0xC0 passes and 0xE0 fails. The version digits are not examined.
    return (u->clock_seq_hi_and_reserved & 0xE0) != 0xE0;
}

// Signs, blanks and the terminating null all give -1, so readHex refuses input such as "+102a3b4"
// that strtoul would accept.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits at text; false when one is not.
bool readHex(const char* text, int digits, uint32_t* out) {
    // Eight digits fill the 32 bits exactly, so digits must not exceed 8. "c5d6" builds up as 0xc,
    // 0xc5, 0xc5d, 0xc5d6. On failure *out keeps its old value.
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int h = hexValue(text[i]);
        if (h < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    *out = v;
    return true;
}

// A missing or short file leaves *status alone, so the caller's "not found" survives; only 12
// bytes that do not parse change it to "bad file".
bool readAddressFile(uint8_t address[6], unsigned long* status) {
    // Below the installation root when one is set, like every fixed path.
    const char* mapped = kv_get_path("/etc/ieee_802_addr");
    FILE* f = fopen(mapped != nullptr ? mapped : "/etc/ieee_802_addr", "re");
    if (f == nullptr) return false;
    // The thirteenth byte stays zero and terminates the text for sscanf.
    char text[13] = {};
    const size_t n = fread(text, 1, 12, f);
    fclose(f);
    if (n < 12) return false;
    // Parsing into a local array keeps address untouched when, say, "a0b1c2d3e4zz" yields only
    // five of the six values.
    unsigned int b[6];
    if (sscanf(text, "%2x%2x%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
        *status = kv_uuid_s_addr_bad_file;
        return false;
    }
    for (int i = 0; i < 6; ++i) address[i] = static_cast<uint8_t>(b[i]);
    *status = 0;
    return true;
}

}  // namespace

extern "C" {

// The first interface that is neither loopback nor point-to-point gives the
// address; the interface list comes from getifaddrs, so no socket is needed
// and a host without one reports a status instead of ending the process.
void kv_get_802_addr(uint8_t address[6], unsigned long* status) {
    unsigned long st = kv_uuid_s_addr_not_found;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
            // Interfaces can be listed without an address, and only AF_PACKET entries carry the
            // hardware one.
            if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET) continue;
            if ((ifa->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) != 0) continue;
            const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(ifa->ifa_addr);
            if (ll->sll_halen != 6) continue;
            static const uint8_t zero[6] = {};
            if (memcmp(ll->sll_addr, zero, 6) == 0) continue;
            memcpy(address, ll->sll_addr, 6);
            st = 0;
            break;
        }
        freeifaddrs(list);
    }
    // The file is consulted only when no interface qualified. Its return value is not needed,
    // since st already tells the outcome.
    if (st != 0) readAddressFile(address, &st);
    if (status != nullptr) *status = st;
}

void kv_uuid_create(kv_uuid_t* uuid, unsigned long* status) {
    UuidState& s = state();
    // The search runs without the lock, and a failure is not remembered, so the next call tries
    // again. Whatever the search reported, the caller sees kv_uuid_s_no_address.
    if (!s.haveAddress) {
        uint8_t addr[6];
        unsigned long st = 0;
        kv_get_802_addr(addr, &st);
        if (st != 0) {
            *status = kv_uuid_s_no_address;
            return;
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        memcpy(s.address, addr, 6);
        s.haveAddress = true;
    }
    // The clock is read before the lock is taken, so a thread that is overtaken by a later reading
    // goes through the stepped-back branch below.
    uint64_t now = nowTimestamp();
    uint16_t seq;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (now > s.lastTime) {
            s.lastTime = now;
            s.counter = 0;
        } else if (now < s.lastTime) {
            s.lastTime = now;
            s.counter = 0;
            // Timestamps may now repeat ones already handed out, so the clock sequence has to
            // differ.
            newClockSeq(s);
        } else {
            // For a reading R first seen by the branch above, identifiers two to ten get R+1 to
            // R+9. The eleventh brings the counter to 10 and gets plain R again under a new clock
            // sequence.
            s.counter += 1;
            if (s.counter == 10) {
                s.counter = 0;
                newClockSeq(s);
            } else {
                now += s.counter;
            }
        }
        seq = s.clockSeq;
    }
    uuid->time_low = static_cast<uint32_t>(now & 0xFFFFFFFFULL);
    uuid->time_mid = static_cast<uint16_t>((now >> 32) & 0xFFFF);
    // Twelve bits of time remain beside the version digit 1.
    uuid->time_hi_and_version = static_cast<uint16_t>(((now >> 48) & 0x0FFF) | 0x1000);
    // The top two bits become binary 10 and the sequence keeps 14 bits: 0x1234 is stored as 0x92
    // and 0x34.
    uuid->clock_seq_hi_and_reserved = static_cast<uint8_t>(((seq >> 8) & 0x3F) | 0x80);
    uuid->clock_seq_low = static_cast<uint8_t>(seq & 0xFF);
    memcpy(uuid->node, s.address, 6);
    *status = 0;
}

void kv_uuid_create_nil(kv_uuid_t* uuid, unsigned long* status) {
    // Called only to set up the shared state on first use; the functions below that ignore its
    // result do the same.
    state();
    *uuid = uuid_g_nil_uuid;
    *status = 0;
}

void kv_uuid_to_string(const kv_uuid_t* uuid, char** text, unsigned long* status) {
    state();
    if (text == nullptr) {
        *status = 0;
        return;
    }
    if (!variantOk(uuid)) {
        *status = kv_uuid_s_bad_version;
        return;
    }
    // 32 digits, 4 dashes and the terminating null.
    char* out = static_cast<char*>(malloc(37));
    if (out == nullptr) {
        *status = kv_uuid_s_no_memory;
        return;
    }
    snprintf(out, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->time_low,
             uuid->time_mid, uuid->time_hi_and_version, uuid->clock_seq_hi_and_reserved,
             uuid->clock_seq_low, uuid->node[0], uuid->node[1], uuid->node[2], uuid->node[3],
             uuid->node[4], uuid->node[5]);
    *text = out;
    *status = 0;
}

void kv_uuid_string_free(char** text, unsigned long* status) {
    state();
    if (text != nullptr) {
        // free accepts null, and clearing the pointer makes a second call harmless.
        free(*text);
        *text = nullptr;
    }
    *status = 0;
}

void kv_uuid_from_string(const char* text, kv_uuid_t* uuid, unsigned long* status) {
    state();
    if (text == nullptr || *text == '\0') {
        *uuid = uuid_g_nil_uuid;
        *status = 0;
        return;
    }
    // Both forms have this length: 32 digits and 4 dashes, or 12 digits and eight groups of 3
    // characters.
    if (strlen(text) != 36) {
        *status = kv_uuid_s_invalid_string;
        return;
    }
    // Everything is parsed into a local value, so the caller's identifier changes only after the
    // last check.
    kv_uuid_t u{};
    uint32_t v = 0;
    bool ok = true;
    if (text[8] == '-') {
        ok = text[13] == '-' && text[18] == '-' && text[23] == '-';
        ok = ok && readHex(text, 8, &u.time_low);
        ok = ok && readHex(text + 9, 4, &v);
        u.time_mid = static_cast<uint16_t>(v);
        ok = ok && readHex(text + 14, 4, &v);
        u.time_hi_and_version = static_cast<uint16_t>(v);
        ok = ok && readHex(text + 19, 2, &v);
        u.clock_seq_hi_and_reserved = static_cast<uint8_t>(v);
        ok = ok && readHex(text + 21, 2, &v);
        u.clock_seq_low = static_cast<uint8_t>(v);
        for (int i = 0; ok && i < 6; ++i) {
            ok = readHex(text + 24 + 2 * i, 2, &v);
            u.node[i] = static_cast<uint8_t>(v);
        }
    } else {
        // The older form: 8 and 4 digits, then eight dot-separated pairs for
        // bytes 8 to 15; bytes 6 and 7 stay zero.
        ok = readHex(text, 8, &u.time_low);
        ok = ok && readHex(text + 8, 4, &v);
        u.time_mid = static_cast<uint16_t>(v);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&u);
        // Group i starts at 12 + 3i, so ".89" at 12 fills byte 8. Writing by byte index relies on
        // the structure's 16 bytes having no padding.
        for (int i = 0; ok && i < 8; ++i) {
            const char* p = text + 12 + 3 * i;
            ok = p[0] == '.' && readHex(p + 1, 2, &v);
            bytes[8 + i] = static_cast<uint8_t>(v);
        }
    }
    if (!ok) {
        *status = kv_uuid_s_invalid_string;
        return;
    }
    if (!variantOk(&u)) {
        *status = kv_uuid_s_bad_version;
        return;
    }
    *uuid = u;
    *status = 0;
}

int kv_uuid_equal(const kv_uuid_t* a, const kv_uuid_t* b, unsigned long* status) {
    state();
    // A rejected variant returns 0 just as unequal values do; only the status tells them apart.
    if (!variantOk(a) || !variantOk(b)) {
        *status = kv_uuid_s_bad_version;
        return 0;
    }
    *status = 0;
    return memcmp(a, b, sizeof(kv_uuid_t)) == 0 ? 1 : 0;
}

int kv_uuid_is_nil(const kv_uuid_t* uuid, unsigned long* status) {
    state();
    if (!variantOk(uuid)) {
        *status = kv_uuid_s_bad_version;
        return 0;
    }
    *status = 0;
    return memcmp(uuid, &uuid_g_nil_uuid, sizeof(kv_uuid_t)) == 0 ? 1 : 0;
}

int kv_uuid_compare(const kv_uuid_t* a, const kv_uuid_t* b, unsigned long* status) {
    state();
    *status = 0;
    if (a == nullptr && b == nullptr) return 0;
    // A null pointer ranks as the nil UUID: equal to nil and below the rest.
    if (a == nullptr) return kv_uuid_is_nil(b, status) ? 0 : -1;
    if (b == nullptr) return kv_uuid_is_nil(a, status) ? 0 : 1;
    if (!variantOk(a) || !variantOk(b)) {
        *status = kv_uuid_s_bad_version;
        return -1;
    }
    auto cmp = [](uint32_t x, uint32_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    // time_low holds the fastest-moving bits but is compared first, so the order is not that of
    // creation: time_low 2 with time_mid 0 sorts after time_low 1 with time_mid 5.
    if (int c = cmp(a->time_low, b->time_low)) return c;
    if (int c = cmp(a->time_mid, b->time_mid)) return c;
    if (int c = cmp(a->time_hi_and_version, b->time_hi_and_version)) return c;
    if (int c = cmp(a->clock_seq_hi_and_reserved, b->clock_seq_hi_and_reserved)) return c;
    if (int c = cmp(a->clock_seq_low, b->clock_seq_low)) return c;
    for (int i = 0; i < 6; ++i) {
        if (int c = cmp(a->node[i], b->node[i])) return c;
    }
    return 0;
}

uint16_t kv_uuid_hash(const kv_uuid_t* uuid, unsigned long* status) {
    state();
    *status = 0;
    // c0 sums the bytes and c1 sums the running values of c0, so a byte's position matters as well
    // as its value. The variant is not checked.
    int16_t c0 = 0;
    int16_t c1 = 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(uuid);
    for (size_t i = 0; i < sizeof(kv_uuid_t); ++i) {
        c0 = static_cast<int16_t>(c0 + bytes[i]);
        c1 = static_cast<int16_t>(c1 + c0);
    }
    // C++ remainders take the sign of the dividend, so negative ones are lifted into 0 to 254. If
    // only the last byte is 1, c0 and c1 are both 1, x becomes 254 and y 0, and the hash is 254.
    int x = -static_cast<int>(c1) % 255;
    if (x < 0) x += 255;
    int y = (static_cast<int>(c1) - c0) % 255;
    if (y < 0) y += 255;
    return static_cast<uint16_t>(y * 256 + x);
}

}  // extern "C"
