/*
 * Keeps a vault's credentials in memory and converts them to and from a text file with one
 * credential per line. Loading unseals passwords with the key, so look-ups work on clear text, and
 * saving seals each one again. A load replaces the contents as a whole: if any line is bad, the
 * store ends up empty rather than half filled.
 */
#include "kv/kv_vault_store.h"

#include "kv/kv_vault_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kv/kv_safe_replacement.h"

namespace kvvault {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Next blank-separated field of the line from pos.
std::string nextField(const std::string& line, size_t& pos) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    // At the end of the line this yields an empty field, which is how load() notices missing
    // columns.
    size_t start = pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    return line.substr(start, pos - start);
}

// Needs at least one character after the prefix: "r:" alone is refused, "r:a" is accepted.
bool validResource(std::string_view r) {
    return r.size() > 2 && (r.substr(0, 2) == "r:" || r.substr(0, 2) == "g:");
}

// Keeps out what would break the file's line format: blanks separate fields and a newline ends the
// credential. The cast lets bytes from 0x80 up pass, so UTF-8 names are accepted.
bool validField(std::string_view f) {
    if (f.empty()) return false;
    for (char c : f)
        if (isBlank(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

std::string vaultPath(const std::string& directory) { return directory + "/rescreds.conf"; }

// Parses the whole file into a local list and takes it over at the end. The key may be null as
// long as no line holds a sealed password. errorLine stays 0 for errors that concern the file as a
// whole.
bool VaultStore::load(const std::string& path, const VaultKey* key, std::string& error, unsigned& errorLine) {
    errorLine = 0;
    credentials_.clear();
    clearPasswords_ = 0;
    size_t clear = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A vault that does not exist yet is an empty one, not an error.
        if (errno == ENOENT) return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file";
        return false;
    }
    // Checked on the open descriptor, so the mode belongs to the very file that is read. 0600
    // passes; 0644 leaves 044 and is refused.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        error = path + ": holds passwords and must be readable by its owner only (mode 0600)";
        return false;
    }
    std::string content;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0) {
        error = path + ": read failed";
        return false;
    }

    std::istringstream in(content);
    std::string line;
    unsigned number = 0;
    std::vector<ResourceCredential> loaded;
    while (std::getline(in, line)) {
        ++number;
        // Accepts files with CRLF line ends; the '\r' would otherwise become part of the password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t pos = 0;
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        if (pos == line.size() || line[pos] == '#') continue;
        ResourceCredential c;
        c.user = nextField(line, pos);
        c.resource = nextField(line, pos);
        c.resourceUser = nextField(line, pos);
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        // The password is the rest of the line, so it may contain blanks inside, but those at
        // either end are dropped.
        c.password = line.substr(pos);
        while (!c.password.empty() && isBlank(c.password.back())) c.password.pop_back();
        // Set before the checks so that each error below names this line; reset once the whole
        // file has passed.
        errorLine = number;
        // Fields fill from the left, so an empty third one covers any line with fewer than three.
        if (c.resourceUser.empty()) {
            error = path + ": a credential is written <user> <r:resource|g:group> <resource user> <password>";
            return false;
        }
        if (!validResource(c.resource)) {
            error = path + ": the resource '" + c.resource + "' must start with r: or g:";
            return false;
        }
        if (c.password.empty()) {
            error = path + ": the credential of '" + c.user + "' for '" + c.resource + "' has no password";
            return false;
        }
        if (c.password.compare(0, kSealedPrefix.size(), kSealedPrefix) == 0) {
            std::string why;
            // Moved out first because open() writes the clear password into c.password.
            std::string sealed = std::move(c.password);
            if (key == nullptr || !key->open(c.user, c.resource, sealed, c.password, why)) {
                error = path + ": the password of '" + c.user + "' for '" + c.resource +
                        "' cannot be unsealed: " + (key == nullptr ? "no vault key" : why);
                return false;
            }
        } else {
            // Passwords still written in clear text are accepted and counted; the next save()
            // writes them sealed.
            ++clear;
        }
        // A second line for the same user and resource is refused, since find() would return the
        // first and hide the other.
        for (const auto& other : loaded) {
            if (other.user == c.user && other.resource == c.resource) {
                error = path + ": duplicate credential of '" + c.user + "' for '" + c.resource + "'";
                return false;
            }
        }
        loaded.push_back(std::move(c));
    }
    errorLine = 0;
    credentials_ = std::move(loaded);
    clearPasswords_ = clear;
    return true;
}

// Rebuilds the file from memory, so comments from the old file are not carried over. All passwords
// are sealed before the file is opened; a sealing failure leaves the existing vault as it was.
bool VaultStore::save(const std::string& path, const VaultKey& key, std::string& error) const {
    std::string content = "# user  resource  resource-user  sealed password (see vault.key)\n";
    for (const auto& c : credentials_) {
        std::string sealed;
        if (!key.seal(c.user, c.resource, c.password, sealed, error)) {
            error = path + ": " + error;
            return false;
        }
        content += c.user + " " + c.resource + " " + c.resourceUser + " " + sealed + "\n";
    }
    // The vault lies beside the policy store, in a directory the daemon's
    // account may own, and is written as root: made there without following
    // a link the account planted, and renamed over the name.
    KvSafeReplacement file;
    int e = file.open(path, 0600);
    // Sets the mode explicitly, because load() refuses a vault with any group or other permission.
    if (e == 0 && ::fchmod(file.fd(), 0600) != 0) e = errno;
    // Each step runs only if the ones before it succeeded, so an incomplete file is not committed.
    if (e == 0) e = file.write(content);
    if (e == 0) e = file.commit();
    if (e != 0) {
        error = path + ": " + std::strerror(e);
        return false;
    }
    return true;
}

// The pointer refers into the list, so the next set() or load() may invalidate it; copy the
// credential to keep it.
const ResourceCredential* VaultStore::find(std::string_view user, std::string_view resource) const {
    for (const auto& c : credentials_)
        if (c.user == user && c.resource == resource) return &c;
    return nullptr;
}

bool VaultStore::hasUser(std::string_view user) const {
    for (const auto& c : credentials_)
        if (c.user == user) return true;
    return false;
}

// Adds a credential or replaces the one with the same user and resource, in memory only; save()
// writes it out. The checks mirror what load() can read back.
bool VaultStore::set(ResourceCredential credential, std::string& error) {
    if (!validField(credential.user) || !validField(credential.resourceUser) || !validResource(credential.resource) ||
        !validField(credential.resource)) {
        error = "a user, resource or resource user name is empty or holds blanks or control characters";
        return false;
    }
    // Blanks at the ends would be lost when load() trims a clear password, and a line break would
    // split the credential in two.
    if (credential.password.empty() || credential.password.find_first_of("\r\n") != std::string::npos ||
        isBlank(credential.password.front()) || isBlank(credential.password.back())) {
        error = "a password must be non-empty, on one line, without blanks at either end";
        return false;
    }
    for (auto& c : credentials_) {
        if (c.user == credential.user && c.resource == credential.resource) {
            // Replacing in place keeps the pair unique, which load() insists on, and keeps its
            // position in the file.
            c = std::move(credential);
            return true;
        }
    }
    credentials_.push_back(std::move(credential));
    return true;
}

}  // namespace kvvault
