// The local credential vault: for a user and a resource, the user name and
// password the user has at that resource. Kept in "rescreds.conf" of the
// policy store directory, one credential a line:
//     <user> <r:resource | g:resource-group> <resource user> <sealed password>
// The password is sealed with the vault key (kv_vault_key.h):
// "{aes-256-gcm}" and base64. Blank lines and lines starting with '#' are
// ignored. A password not in the sealed form is the file's older form, the
// password in clear (the rest of the line, blanks included): it is still
// read, and the next save writes it sealed. The file must be readable by its
// owner only (0600); a wider file is refused.
#ifndef KV_VAULT_STORE_H
#define KV_VAULT_STORE_H

#include <string>
#include <string_view>
#include <vector>

namespace kvvault {

struct ResourceCredential {
    std::string user;
    std::string resource;  // "r:<name>" or "g:<group name>"
    std::string resourceUser;
    std::string password;
};

class VaultKey;

class VaultStore {
public:
    // Reads the file; a missing file is an empty vault. Sealed passwords are
    // opened with the key (a sealed password without a usable key is an
    // error). false with the reason and the line (0 when not about a line).
    // Never puts a password into the reason.
    bool load(const std::string& path, const VaultKey* key, std::string& error, unsigned& errorLine);
    // Writes the file atomically with mode 0600, every password sealed.
    bool save(const std::string& path, const VaultKey& key, std::string& error) const;
    // How many passwords the last load read in clear (the older form).
    size_t clearPasswords() const { return clearPasswords_; }

    const ResourceCredential* find(std::string_view user, std::string_view resource) const;
    bool hasUser(std::string_view user) const;
    // Adds or replaces the credential of (user, resource). false with a
    // reason when a field cannot be kept in the file.
    bool set(ResourceCredential credential, std::string& error);

    const std::vector<ResourceCredential>& credentials() const { return credentials_; }

private:
    std::vector<ResourceCredential> credentials_;
    size_t clearPasswords_ = 0;
};

// The vault file of a policy store directory.
std::string vaultPath(const std::string& directory);

}  // namespace kvvault

#endif
