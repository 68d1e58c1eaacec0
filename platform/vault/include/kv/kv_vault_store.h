// The local credential vault: for a user and a resource, the user name and
// password the user has at that resource. Kept in "rescreds.conf" of the
// policy store directory, one credential a line:
//     <user> <r:resource | g:resource-group> <resource user> <password>
// The password is the rest of the line (it may hold blanks). Blank lines and
// lines starting with '#' are ignored. The file holds passwords in clear, so
// it must be readable by its owner only (0600); a wider file is refused.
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

class VaultStore {
public:
    // Reads the file; a missing file is an empty vault. false with the
    // reason and the line (0 when not about a line). Never puts a password
    // into the reason.
    bool load(const std::string& path, std::string& error, unsigned& errorLine);
    // Writes the file atomically with mode 0600.
    bool save(const std::string& path, std::string& error) const;

    const ResourceCredential* find(std::string_view user, std::string_view resource) const;
    bool hasUser(std::string_view user) const;
    // Adds or replaces the credential of (user, resource). false with a
    // reason when a field cannot be kept in the file.
    bool set(ResourceCredential credential, std::string& error);

    const std::vector<ResourceCredential>& credentials() const { return credentials_; }

private:
    std::vector<ResourceCredential> credentials_;
};

// The vault file of a policy store directory.
std::string vaultPath(const std::string& directory);

}  // namespace kvvault

#endif
