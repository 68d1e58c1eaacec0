/*
 * Packs an attribute list into signed text and reads it back, and also makes and reads the key
 * file for the signature. On export the values become binary records, the records become base64url
 * text behind the version prefix, and the MAC is taken over that prefix and text. Import goes the
 * other way, but compares the MAC before it decodes any record. Writer and reader share the record
 * layout, the type numbers and the byte order, so a change to one needs the same change in the
 * other.
 */
#include "exported_creds.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kvazn {
namespace {

// The position of a character is its 6-bit value. Neither "." nor ":" is in the alphabet, so the
// separators of the exported text cannot occur inside an encoded part.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// These numbers are written into exported text, so changing one makes credentials already handed
// out unreadable or misread.
enum : unsigned char { kString = 1, kBuffer = 2, kUlong = 3 };

// Encodes three bytes as four characters, without "=" padding: one leftover byte gives two
// characters and two give three. The single byte 0xFF becomes n = 0xFF0000, whose top groups are
// 63 and 48, hence "_w".
std::string base64url(const unsigned char* data, size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        uint32_t n = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < length) n |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < length) n |= data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        if (i + 1 < length) out += kAlphabet[(n >> 6) & 63];
        if (i + 2 < length) out += kAlphabet[n & 63];
    }
    return out;
}

// Collects 6 bits per character and emits a byte as soon as 8 are there. "_w" gives 63 and 48, so
// acc is 4080, the byte is 4080 >> 4 = 255 and the four bits left are zero. "_x" leaves a 1 there
// and is refused. When the result is false, out may hold part of the bytes.
bool unbase64url(std::string_view text, Bytes& out) {
    out.clear();
    // One character beyond a group of four carries only 6 bits, too few for a byte, so no encoder
    // output has this length.
    if (text.size() % 4 == 1) return false;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const char* at = std::strchr(kAlphabet, c);
        // strchr also finds the terminating zero of the alphabet, so a zero character in the text
        // has to be refused separately.
        if (c == '\0' || at == nullptr) return false;
        acc = (acc << 6) | static_cast<uint32_t>(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((acc >> bits) & 0xff));
        }
    }
    // Only the canonical form: bits left over must be zero, or two texts
    // (differing in their last character) would carry the same bytes.
    return (acc & ((1u << bits) - 1)) == 0;
}

// Highest byte first, whatever the byte order of the machine: 258 is written as 0, 0, 1, 2.
void put32(Bytes& out, uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(n >> shift));
}

bool get32(const Bytes& in, size_t& at, uint32_t& n) {
    // The subtraction is unsigned, so at must not be beyond the end. Callers keep to this by
    // checking each length before they move at.
    if (in.size() - at < 4) return false;
    n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | in[at++];
    return true;
}

Bytes mac(const Bytes& key, std::string_view signedText) {
    // The buffer has room for the largest digest the library knows and is cut to the length HMAC
    // reports, 32 bytes for SHA-256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(), out.data(), &length);
    out.resize(length);
    return out;
}

}  // namespace

bool readPacKey(const std::string& path, Bytes& key, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the credential key file " + path;
        return false;
    }
    std::string text;
    // With a zero byte as the delimiter, getline takes the whole file, line ends included, up to
    // the first zero byte if there is one.
    std::getline(in, text, '\0');
    size_t first = text.find_first_not_of(" \t\r\n");
    size_t last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    // From here on a failure leaves key empty, which importCredential refuses as no key. If the
    // file could not be opened, key keeps what it held before.
    key.clear();
    if (text.size() != kPacKeyBytes * 2) {
        error = "the credential key file " + path + " does not hold 64 hexadecimal digits";
        return false;
    }
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = std::isxdigit(static_cast<unsigned char>(text[i])) ? std::stoi(text.substr(i, 1), nullptr, 16) : -1;
        int lo = std::isxdigit(static_cast<unsigned char>(text[i + 1])) ? std::stoi(text.substr(i + 1, 1), nullptr, 16)
                                                                         : -1;
        if (hi < 0 || lo < 0) {
            error = "the credential key file " + path + " does not hold 64 hexadecimal digits";
            key.clear();
            return false;
        }
        // Two digits make one byte, the high half first: "a3" gives 10 * 16 + 3 = 163.
        key.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool createPacKey(const std::string& path, std::string& error) {
    unsigned char raw[kPacKeyBytes];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        error = "no random bytes for the credential key";
        return false;
    }
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned char b : raw) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    text += "\n";
    OPENSSL_cleanse(raw, sizeof raw);
    // O_EXCL makes the call fail when the path exists, so a key in use is not overwritten. The
    // mode keeps other users out from the moment the file appears.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create the credential key file " + path + ": " + std::strerror(errno);
        return false;
    }
    // A short write counts as a failure, and fsync must succeed before the key is reported as
    // written.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // close stands before ok in the condition so that the descriptor is closed even when the write
    // failed.
    ok = ::close(fd) == 0 && ok;
    OPENSSL_cleanse(text.data(), text.size());
    // The incomplete file is removed, since O_EXCL would otherwise make the next attempt fail on
    // it.
    if (!ok) {
        error = "cannot write the credential key file " + path;
        ::unlink(path.c_str());
    }
    return ok;
}

// Writes one record per value: type, name length, name, value length, value. An attribute with two
// values therefore repeats its name, and one without values leaves no trace. Name "a" with the
// string "hi" takes 1 + 4 + 1 + 4 + 2 = 12 bytes, which become 16 characters.
std::string exportCredential(const AttrList& attrs, const Bytes& key) {
    Bytes payload;
    for (const auto& entry : attrs.entries()) {
        for (const auto& value : entry.values) {
            Bytes bytes;
            unsigned char type = 0;
            if (const auto* text = std::get_if<std::string>(&value)) {
                type = kString;
                bytes.assign(text->begin(), text->end());
            } else if (const auto* buffer = std::get_if<Bytes>(&value)) {
                type = kBuffer;
                bytes = *buffer;
            } else if (const auto* number = std::get_if<unsigned long>(&value)) {
                type = kUlong;
                // A number is stored as two 32-bit halves, the high one first. The reader insists
                // on these 8 bytes.
                put32(bytes, static_cast<uint32_t>(*number >> 32));
                put32(bytes, static_cast<uint32_t>(*number));
            } else {
                continue;  // protected-object records are not part of an identity
            }
            payload.push_back(type);
            put32(payload, static_cast<uint32_t>(entry.name.size()));
            payload.insert(payload.end(), entry.name.begin(), entry.name.end());
            put32(payload, static_cast<uint32_t>(bytes.size()));
            payload.insert(payload.end(), bytes.begin(), bytes.end());
        }
    }
    std::string text = std::string(kPacPrefix) + base64url(payload.data(), payload.size());
    // The MAC covers the version prefix as well as the encoded attributes, so neither can be
    // changed without the key.
    Bytes tag = mac(key, text);
    return text + "." + base64url(tag.data(), tag.size());
}

// The order of checks matters: key, size and prefix come first, then the MAC, and the records are
// parsed only when the MAC fits. attrs is untouched on any refusal.
unsigned importCredential(std::string_view text, const Bytes& key, AttrList& attrs) {
    if (key.empty()) return AZN_MINOR_PAC_NO_KEY;
    // Drops a single leading blank before the size and prefix are checked; a second one would make
    // the prefix check fail.
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.size() > kMaxPacText) return AZN_MINOR_PAC_TRUNCATED;
    // Any other version prefix is refused before anything else is read.
    if (text.substr(0, 5) != kPacPrefix.substr(0, 5)) return AZN_MINOR_PAC_BAD_VERSION;
    if (text.substr(0, kPacPrefix.size()) != kPacPrefix) return AZN_MINOR_PAC_BAD_VERSION;
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot < kPacPrefix.size()) return AZN_MINOR_PAC_TRUNCATED;
    Bytes tag;
    // A MAC that cannot be decoded is reported like a wrong one, not as truncated text.
    if (!unbase64url(text.substr(dot + 1), tag)) return AZN_MINOR_PAC_BAD_MAC;
    Bytes expected = mac(key, text.substr(0, dot));
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. Its running time does not depend on where the bytes differ.
    if (tag.size() != expected.size() || CRYPTO_memcmp(tag.data(), expected.data(), tag.size()) != 0)
        return AZN_MINOR_PAC_BAD_MAC;

    Bytes payload;
    if (!unbase64url(text.substr(kPacPrefix.size(), dot - kPacPrefix.size()), payload))
        return AZN_MINOR_PAC_TRUNCATED;
    // Records are gathered in a separate list so that a malformed one halfway does not leave the
    // caller with half an identity.
    AttrList out;
    size_t at = 0;
    while (at < payload.size()) {
        unsigned char type = payload[at++];
        uint32_t nameLength = 0, valueLength = 0;
        // The length is compared with the bytes that remain, not added to at first, so a huge
        // length cannot wrap around. This also keeps at within the payload for the next get32.
        if (!get32(payload, at, nameLength) || payload.size() - at < nameLength) return AZN_MINOR_PAC_TRUNCATED;
        std::string name(payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + nameLength));
        at += nameLength;
        if (!get32(payload, at, valueLength) || payload.size() - at < valueLength) return AZN_MINOR_PAC_TRUNCATED;
        Bytes value(payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + valueLength));
        at += valueLength;
        if (name.empty()) return AZN_MINOR_PAC_TRUNCATED;
        if (type == kString) {
            out.add(name, std::string(value.begin(), value.end()));
        } else if (type == kBuffer) {
            out.add(name, std::move(value));
        } else if (type == kUlong && value.size() == 8) {
            // The size was checked just above, so these two reads cannot fail. Halves 1 and 2 give
            // 4294967298.
            size_t pos = 0;
            uint32_t hi = 0, lo = 0;
            get32(value, pos, hi);
            get32(value, pos, lo);
            out.add(name, (static_cast<unsigned long>(hi) << 32) | lo);
        } else {
            return AZN_MINOR_PAC_TRUNCATED;
        }
    }
    // Replaces the former contents of attrs instead of adding to them.
    attrs = std::move(out);
    return 0;
}

}  // namespace kvazn
