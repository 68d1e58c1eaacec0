// The key that seals the passwords of the local credential vault: 32 random
// bytes, hex-encoded on one line of "vault.key" beside the vault file (mode
// 0600, refused when others may read it). A password is sealed with
// AES-256-GCM through the proxy's crypto wrapper, together with its user and
// resource, so that a sealed text opens only on the line it was made for; a
// changed text or another key does not open.
#ifndef KV_VAULT_KEY_H
#define KV_VAULT_KEY_H

#include <string>
#include <string_view>

namespace kvvault {

// Sealed passwords in the vault file start with this.
inline constexpr std::string_view kSealedPrefix = "{aes-256-gcm}";

class VaultKey {
public:
    // Reads the key file. false with the reason; missing() tells a file that
    // does not exist from one that cannot be used.
    bool load(const std::string& path, std::string& error);
    // Reads the key file, or makes a new key in it when it does not exist.
    bool loadOrCreate(const std::string& path, std::string& error);
    bool loaded() const { return loaded_; }
    bool missing() const { return missing_; }

    // The sealed form of the password of (user, resource).
    bool seal(std::string_view user, std::string_view resource, std::string_view password, std::string& sealed,
              std::string& error) const;
    // The password inside a sealed form made for (user, resource).
    bool open(std::string_view user, std::string_view resource, std::string_view sealed, std::string& password,
              std::string& error) const;

private:
    unsigned char key_[32] = {};
    bool loaded_ = false;
    bool missing_ = false;
};

// The key file of a policy store directory.
std::string vaultKeyPath(const std::string& directory);

}  // namespace kvvault

#endif
