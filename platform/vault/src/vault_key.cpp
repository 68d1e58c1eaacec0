/*
 * Reads or creates the vault's key file and uses the key to seal and open single passwords. Each
 * sealed text carries the user and resource in front of the password, and opening compares them,
 * so a sealed password moved to another user or resource is refused. A key has to be loaded before
 * sealing or opening; both fail with a message otherwise.
 */
#include "kv/kv_vault_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kv/dvwnbr.h"
#include "kv/kv_safe_path.h"

namespace kvvault {
namespace {

constexpr const char* kCipher = "AES-256-GCM";

// Writes through a volatile pointer so the compiler keeps the stores even when the buffer is not
// read again.
void wipe(void* data, size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (length-- > 0) *p++ = 0;
}

// The sealed text covers user and resource too; neither holds a newline.
std::string plaintextOf(std::string_view user, std::string_view resource, std::string_view password) {
    std::string text;
    text.reserve(user.size() + resource.size() + password.size() + 2);
    text.append(user).append("\n").append(resource).append("\n").append(password);
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string vaultKeyPath(const std::string& directory) { return directory + "/vault.key"; }

// Any failure leaves the object without a loaded key, even if it held one before. missing() is set
// just for a file that does not exist, which lets callers treat "no key yet" differently from a
// bad key.
bool VaultKey::load(const std::string& path, std::string& error) {
    loaded_ = false;
    missing_ = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        missing_ = errno == ENOENT;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Leaves room beyond the 64 digits for line ends. A longer file still fails, because more than
    // 64 characters remain after trimming.
    char text[80] = {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = regular ? ::read(fd, text, sizeof text - 1) : -1;
    ::close(fd);
    if (!regular || n < 0) {
        error = path + ": not a readable regular file";
        return false;
    }
    // Any group or other permission bit refuses the key: 0640 & 077 is 040, while 0600 and 0400
    // give 0.
    if ((st.st_mode & 077) != 0) {
        error = path + ": holds the vault key and must be readable by its owner only (mode 0600)";
        return false;
    }
    size_t length = static_cast<size_t>(n);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    bool ok = length == 2 * sizeof key_;
    for (size_t i = 0; ok && i < sizeof key_; ++i) {
        const int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        ok = high >= 0 && low >= 0;
        // Two digits make one byte: "a7" is 10 * 16 + 7 = 167. A bad digit ends the loop, and the
        // partly filled key is wiped below.
        key_[i] = static_cast<unsigned char>(high * 16 + low);
    }
    wipe(text, sizeof text);
    if (!ok) {
        wipe(key_, sizeof key_);
        error = path + ": not a vault key (64 hexadecimal digits)";
        return false;
    }
    loaded_ = true;
    return true;
}

bool VaultKey::loadOrCreate(const std::string& path, std::string& error) {
    if (load(path, error)) return true;
    // A new key is made only when none exists. Replacing one that is merely unreadable or
    // malformed would leave existing sealed passwords impossible to open.
    if (!missing_) return false;
    NBR_Context* ctx = DVWNBRGetContext();
    unsigned char fresh[sizeof key_];
    if (ctx == nullptr || NBR_RAND_bytes(ctx, fresh, sizeof fresh) != 1) {
        DVWNBRLogError("NBR_RAND_bytes");
        error = "no random bytes for a new vault key";
        return false;
    }
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char b : fresh) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    text += '\n';
    wipe(fresh, sizeof fresh);
    // O_EXCL: two writers never both make a key; the loser reads the winner's.
    // Not through a link another account planted at the name or on the way.
    KvSafeFd made;
    if (const int e = kv_safe_open_for_writing(path, O_WRONLY | O_CREAT | O_EXCL, 0600, &made)) {
        wipe(text.data(), text.size());
        if (e == EEXIST) return load(path, error);
        error = path + ": " + std::strerror(e);
        return false;
    }
    const int fd = made.release();
    // A short write counts as failure, and fsync has to succeed before the key is used, since
    // passwords sealed under a lost key could not be recovered.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    wipe(text.data(), text.size());
    if (!written) {
        ::unlink(path.c_str());
        error = path + ": the new vault key could not be written";
        return false;
    }
    // Reads the key back from disk, so the key in use is the one that later processes will load.
    return load(path, error);
}

bool VaultKey::seal(std::string_view user, std::string_view resource, std::string_view password, std::string& sealed,
                    std::string& error) const {
    if (!loaded_) {
        error = "no vault key";
        return false;
    }
    DVWNBRGetContext();
    std::string plain = plaintextOf(user, resource, password);
    char* text = nullptr;
    size_t length = 0;
    const unsigned long st = DVWNBREncrypt(key_, kCipher, plain.data(), plain.size(), &text, &length);
    wipe(plain.data(), plain.size());
    if (st != 0 || text == nullptr) {
        std::free(text);
        error = "the password could not be sealed";
        return false;
    }
    // The prefix tells sealed text from a clear password when VaultStore reads a line.
    sealed.assign(kSealedPrefix);
    sealed.append(text, length);
    std::free(text);
    return true;
}

bool VaultKey::open(std::string_view user, std::string_view resource, std::string_view sealed, std::string& password,
                    std::string& error) const {
    if (!loaded_) {
        error = "the password is sealed, and the vault key is not there";
        return false;
    }
    if (sealed.substr(0, kSealedPrefix.size()) != kSealedPrefix) {
        error = "not a sealed password";
        return false;
    }
    DVWNBRGetContext();
    const std::string_view text = sealed.substr(kSealedPrefix.size());
    unsigned char* data = nullptr;
    size_t length = 0;
    const unsigned long st = DVWNBRDecrypt(key_, kCipher, text.data(), text.size(), &data, &length);
    // With an empty password this is the exact start the decrypted text must have: for "ann" and
    // "r:mail" it is "ann\nr:mail\n", 11 bytes. A text of 17 bytes then leaves a password of 6.
    std::string expected = plaintextOf(user, resource, "");
    const bool ok = st == 0 && data != nullptr && length >= expected.size() &&
                    std::memcmp(data, expected.data(), expected.size()) == 0;
    if (ok) password.assign(reinterpret_cast<const char*>(data) + expected.size(), length - expected.size());
    if (data != nullptr) {
        // The decrypted buffer holds the password, so it is wiped on a mismatch too.
        wipe(data, length);
        std::free(data);
    }
    if (!ok) error = "the sealed password does not open with this vault key (another key, or a changed line)";
    return ok;
}

}  // namespace kvvault
