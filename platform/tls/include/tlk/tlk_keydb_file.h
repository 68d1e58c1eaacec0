// The key database file as a list of entries, for the tool that makes and
// edits databases: a PKCS#12 file whose certificates with a private key are
// personal certificates named by their friendly name (the label) and whose
// certificates without a key are trusted signers. The first personal
// certificate is the database's default.
#ifndef TLK_KEYDB_FILE_H
#define TLK_KEYDB_FILE_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace tlk_keydb {

struct Entry {
    std::string label;       // personal certificates only
    X509* cert = nullptr;    // owned
    EVP_PKEY* key = nullptr; // owned; null for a trusted signer
};

// Reads every entry; a toolkit code (TLK_OK, TLK_ERR_KEYRING_OPEN,
// TLK_ERR_KEYRING_FORMAT, TLK_ERR_KEYRING_PASSWORD). The caller releases
// the entries.
int read(const std::string& file, const std::string& password, std::vector<Entry>* entries);
// Writes the entries in order (keys encrypted, integrity under the
// password); the file is replaced atomically and made 0600.
int write(const std::string& file, const std::string& password, const std::vector<Entry>& entries);
void release(std::vector<Entry>* entries);
// The password a stash file holds, as an environment reads it: TLK_OK,
// TLK_ERR_STASH_OPEN (missing, unreadable or not a regular file) or
// TLK_ERR_STASH_UNSAFE (group or others have any access to it).
int readStash(const std::string& file, std::string* password);

}  // namespace tlk_keydb

#endif
