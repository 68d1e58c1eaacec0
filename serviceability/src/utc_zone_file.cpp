// Reader of compiled zone files. Only the version-1 data block is read (32-bit
// transition times); the counts are checked against fixed limits and against
// the bytes actually read before anything is taken from the data.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utc_zone.h"

namespace kv::utc {

namespace {

std::uint32_t be32(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Reads up to `capacity` bytes, retrying short reads; -1 on an error.
long read_up_to(int fd, unsigned char* buf, std::size_t capacity) {
    std::size_t total = 0;
    while (total < capacity) {
        const ssize_t n = read(fd, buf + total, capacity - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    return static_cast<long>(total);
}

// Builds "<dir>/<name>" into `path`; false when it would exceed the limit.
bool join_path(const char* dir, const char* name, char (&path)[kMaxZonePathBytes + 1]) {
    const std::size_t dir_len = std::strlen(dir);
    const std::size_t name_len = std::strlen(name);
    if (dir_len + 1 + name_len > kMaxZonePathBytes) return false;
    std::memcpy(path, dir, dir_len);
    path[dir_len] = '/';
    std::memcpy(path + dir_len + 1, name, name_len + 1);
    return true;
}

}  // namespace

bool parse_zone_data(const unsigned char* data, std::size_t size, Zone& out) {
    if (data == nullptr || size < kZoneHeaderBytes) return false;
    // The magic and the count of UT indicators (byte 20) are not needed.
    const std::uint32_t std_count = be32(data + 24);
    const std::uint32_t leap_count = be32(data + 28);
    const std::uint32_t time_count = be32(data + 32);
    const std::uint32_t type_count = be32(data + 36);
    const std::uint32_t char_count = be32(data + 40);
    if (type_count < 1 || type_count > kMaxTypes) return false;
    if (time_count > kMaxTransitions) return false;
    if (char_count > kMaxAbbrevChars) return false;
    if (std_count != 0 && std_count != type_count) return false;
    // Leap-second records lie between the abbreviations and the indicators;
    // they are skipped, so they must be inside the data too.
    const std::uint64_t needed = std::uint64_t{time_count} * 5 + std::uint64_t{type_count} * 6 +
                                 char_count + std::uint64_t{leap_count} * 8 + std_count;
    if (needed > size - kZoneHeaderBytes) return false;

    Zone zone;
    zone.transition_count = static_cast<int>(time_count);
    zone.type_count = static_cast<int>(type_count);
    zone.char_count = static_cast<int>(char_count);
    const unsigned char* p = data + kZoneHeaderBytes;
    for (std::uint32_t i = 0; i < time_count; ++i, p += 4)
        zone.transition_times[i] = static_cast<std::int32_t>(be32(p));
    for (std::uint32_t i = 0; i < time_count; ++i, ++p) {
        if (*p >= type_count) return false;
        zone.transition_types[i] = *p;
    }
    for (std::uint32_t i = 0; i < type_count; ++i, p += 6) {
        ZoneType& t = zone.types[i];
        t.utc_offset = static_cast<std::int32_t>(be32(p));
        if (p[4] > 1) return false;
        t.is_dst = p[4] == 1;
        if (p[5] > char_count) return false;
        t.abbrev_index = p[5];
        t.is_std = false;
    }
    std::memcpy(zone.chars, p, char_count);
    zone.chars[char_count] = '\0';
    p += char_count;
    p += std::size_t{leap_count} * 8;
    for (std::uint32_t i = 0; i < std_count; ++i, ++p) {
        if (*p > 1) return false;
        zone.types[i].is_std = *p == 1;
    }
    out = zone;
    return true;
}

bool load_zone_file(const char* name, Zone& out) {
    if (name == nullptr) name = "localtime";
    if (*name == ':') ++name;
    char path[kMaxZonePathBytes + 1];
    bool must_exist = name[0] == '/';
    if (must_exist) {
        const std::size_t len = std::strlen(name);
        if (len > kMaxZonePathBytes) return false;
        std::memcpy(path, name, len + 1);
    } else {
        const char* dir = std::strcmp(name, "localtime") == 0 ? "/etc" : "/usr/share/zoneinfo";
        if (!join_path(dir, name, path)) return false;
        must_exist = std::strchr(name, '.') != nullptr;
    }
    // Names chosen by the caller's environment are only read when the real
    // user may read them.
    if (must_exist && access(path, R_OK) != 0) return false;

    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char data[kMaxZoneFileBytes];
    const long n = read_up_to(fd, data, sizeof data);
    close(fd);
    if (n < 0) return false;
    return parse_zone_data(data, static_cast<std::size_t>(n), out);
}

}  // namespace kv::utc
