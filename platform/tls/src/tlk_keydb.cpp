// The key database: a PKCS#12 file. Keys and certificates are paired by
// their local key identifier (or, lacking one, by the key matching the
// certificate); a paired certificate is personal and named by its friendly
// name, an unpaired one is a trusted signer.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "kv/kv_safe_replacement.h"
#include "tlk/tlk_keydb_file.h"
#include "tlk_internal.h"

namespace {

// A private key found in the file, with the attributes used to pair it with a certificate. The key
// is owned here until read() hands it to an Entry and nulls the pointer; Collector frees what is
// left.
struct BagKey {
    std::string keyId;
    std::string name;
    EVP_PKEY* key = nullptr;
};

struct BagCert {
    std::string keyId;
    std::string name;
    X509* cert = nullptr;
};

// Returns the attribute's raw bytes, not printable text: the length is passed explicitly because
// an identifier may contain zero bytes. A missing attribute and one of another type both give an
// empty string, which read() takes as "no identifier".
std::string attributeText(const PKCS12_SAFEBAG* bag, int nid) {
    const ASN1_TYPE* attr = PKCS12_SAFEBAG_get0_attr(bag, nid);
    if (attr == nullptr || attr->type != V_ASN1_OCTET_STRING) return {};
    const ASN1_OCTET_STRING* s = attr->value.octet_string;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       static_cast<size_t>(ASN1_STRING_length(s)));
}

// OpenSSL allocates the returned name, so it is copied and then released here. A bag without a
// name gives an empty string.
std::string friendlyName(const PKCS12_SAFEBAG* bag) {
    char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag));
    if (name == nullptr) return {};
    std::string out(name);
    OPENSSL_free(name);
    return out;
}

// Gathers the keys and certificates of all the safes before any pairing, since a key may come
// after its certificate or sit in another safe. It is filled by position in read(), so the order
// of the fields matters. It holds a reference to the password, which must outlive it, and must not
// be copied: two copies would free the same pointers.
struct Collector {
    const std::string& password;
    std::vector<BagKey> keys;
    std::vector<BagCert> certs;
    bool failed = false;

    // Borrows the bags; the caller frees them afterwards, so whatever is kept must be a reference
    // or copy of its own. Setting failed ends this loop and, through the shared flag, those of the
    // enclosing calls.
    void walk(const STACK_OF(PKCS12_SAFEBAG) * bags) {
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags) && !failed; ++i) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
                case NID_pkcs8ShroudedKeyBag: {
                    PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(
                        bag, password.c_str(), static_cast<int>(password.size()));
                    if (p8 == nullptr) {
                        failed = true;
                        break;
                    }
                    // EVP_PKCS82PKEY builds an independent key, so the decrypted PKCS#8 structure
                    // can be freed straight after.
                    addKey(bag, EVP_PKCS82PKEY(p8));
                    PKCS8_PRIV_KEY_INFO_free(p8);
                    break;
                }
                case NID_keyBag:
                    // An unencrypted key: its PKCS#8 structure still belongs to the bag and is
                    // therefore not freed here, unlike the decrypted one above.
                    addKey(bag, EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag)));
                    break;
                case NID_certBag:
                    if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
                        X509* cert = PKCS12_SAFEBAG_get1_cert(bag);
                        if (cert == nullptr) {
                            failed = true;
                            break;
                        }
                        certs.push_back({attributeText(bag, NID_localKeyID), friendlyName(bag), cert});
                    }
                    break;
                case NID_safeContentsBag:
                    // A bag may itself hold a list of bags; these are borrowed from their parent,
                    // so nothing is freed after the recursion.
                    walk(PKCS12_SAFEBAG_get0_safes(bag));
                    break;
                default:
                    break;  // CRL and secret bags carry nothing used here
            }
        }
    }

    // Takes ownership of the key. Null means the conversion failed, which fails the whole read
    // instead of leaving a certificate without its key, to be mistaken for a signer.
    void addKey(const PKCS12_SAFEBAG* bag, EVP_PKEY* key) {
        if (key == nullptr) {
            failed = true;
            return;
        }
        keys.push_back({attributeText(bag, NID_localKeyID), friendlyName(bag), key});
    }

    // Frees only what read() did not hand over: moved pointers are null by then, and both free
    // functions ignore null.
    ~Collector() {
        for (BagKey& k : keys) EVP_PKEY_free(k.key);
        for (BagCert& c : certs) X509_free(c.cert);
    }
};

}  // namespace

TlkKeyDatabase::~TlkKeyDatabase() {
    for (TlkPersonal& p : personal_) {
        X509_free(p.cert);
        EVP_PKEY_free(p.key);
    }
    for (X509* s : signers_) X509_free(s);
}

namespace tlk_keydb {

// Entries are appended only once the whole file has been unpacked, so an error return leaves the
// list as it was. On success the caller owns each certificate and key and gives them back through
// release().
int read(const std::string& file, const std::string& password, std::vector<Entry>* entries) {
    FILE* in = fopen(file.c_str(), "rb");
    if (in == nullptr) return TLK_ERR_KEYRING_OPEN;
    PKCS12* p12 = d2i_PKCS12_fp(in, nullptr);
    fclose(in);
    if (p12 == nullptr) {
        ERR_clear_error();
        return TLK_ERR_KEYRING_FORMAT;
    }
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> holder(p12, PKCS12_free);
    // The MAC tells a wrong password apart before anything is decrypted. A file without one skips
    // this test, and a wrong password then shows up as a failed decryption below.
    if (PKCS12_mac_present(p12) &&
        !PKCS12_verify_mac(p12, password.c_str(), static_cast<int>(password.size()))) {
        ERR_clear_error();
        return TLK_ERR_KEYRING_PASSWORD;
    }
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    if (safes == nullptr) {
        ERR_clear_error();
        return TLK_ERR_KEYRING_FORMAT;
    }
    Collector found{password, {}, {}, false};
    for (int i = 0; i < sk_PKCS7_num(safes) && !found.failed; ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        if (PKCS7_type_is_data(p7))
            bags = PKCS12_unpack_p7data(p7);
        else if (PKCS7_type_is_encrypted(p7))
            bags = PKCS12_unpack_p7encdata(p7, password.c_str(), static_cast<int>(password.size()));
        else
            continue;
        if (bags == nullptr) {
            found.failed = true;
            break;
        }
        found.walk(bags);
        // Runs after a failed walk too, as the loop condition is tested only afterwards.
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    if (found.failed) {
        ERR_clear_error();
        return TLK_ERR_KEYRING_PASSWORD;
    }

    for (BagCert& c : found.certs) {
        BagKey* match = nullptr;
        for (BagKey& k : found.keys) {
            // A key serves one certificate only. With two certificates and two keys all sharing
            // one identifier, the first pair is taken, its key becomes null, and the second
            // certificate goes on to the second key.
            if (k.key == nullptr) continue;
            // A certificate that has an identifier is matched by it alone, even if no key carries
            // the same one. The costlier comparison of the key itself is made only when neither
            // side has an identifier.
            if (!c.keyId.empty() ? c.keyId == k.keyId
                                 : k.keyId.empty() && X509_check_private_key(c.cert, k.key) == 1) {
                match = &k;
                break;
            }
        }
        // Each key that did not fit may have left an error in the thread's queue, where a later
        // SSL_get_error would trip over it.
        ERR_clear_error();
        Entry e;
        e.cert = c.cert;
        c.cert = nullptr;
        if (match != nullptr) {
            // The certificate's own name wins; the key's name is the fallback, and the label stays
            // empty if both lack one.
            e.label = !c.name.empty() ? c.name : match->name;
            e.key = match->key;
            match->key = nullptr;
        }
        entries->push_back(std::move(e));
    }
    return TLK_OK;
}

void release(std::vector<Entry>* entries) {
    for (Entry& e : *entries) {
        X509_free(e.cert);
        EVP_PKEY_free(e.key);
    }
    entries->clear();
}

// Borrows the entries. Every exit goes through done, and rc starts as an internal error so that
// the early jumps need not set it.
int write(const std::string& file, const std::string& password, const std::vector<Entry>& entries) {
    STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    STACK_OF(PKCS7)* safes = nullptr;
    PKCS12* p12 = nullptr;
    int rc = TLK_ERR_INTERNAL;
    // The key database's directory may be the daemon's account's, and the
    // configuration programs write it as root: the new file is made there
    // without following a link the account planted, and renamed over the
    // name (a link is replaced, never written through).
    KvSafeReplacement replacement;
    for (const Entry& e : entries) {
        PKCS12_SAFEBAG* bag = PKCS12_add_cert(&certBags, e.cert);
        if (bag == nullptr) goto done;
        // A signer is written without name or identifier. As every key written here carries an
        // identifier, read() cannot pair the signer with one, and it comes back as a signer.
        if (e.key == nullptr) continue;
        {
            unsigned char id[EVP_MAX_MD_SIZE];
            unsigned int idLength = 0;
            // The certificate's SHA-256 digest, 32 bytes, goes on both the certificate's and the
            // key's bag as their local key identifier, by which read() pairs them again.
            X509_digest(e.cert, EVP_sha256(), id, &idLength);
            PKCS12_add_friendlyname(bag, e.label.c_str(), -1);
            PKCS12_add_localkeyid(bag, id, static_cast<int>(idLength));
            bag = PKCS12_add_key(&keyBags, e.key, 0, PKCS12_DEFAULT_ITER, NID_aes_256_cbc, password.c_str());
            if (bag == nullptr) goto done;
            PKCS12_add_friendlyname(bag, e.label.c_str(), -1);
            PKCS12_add_localkeyid(bag, id, static_cast<int>(idLength));
        }
    }
    safes = sk_PKCS7_new_null();
    if (safes == nullptr) goto done;
    if (certBags != nullptr &&
        !PKCS12_add_safe(&safes, certBags, NID_aes_256_cbc, PKCS12_DEFAULT_ITER, password.c_str()))
        goto done;
    // The safe itself is left unencrypted (-1) because PKCS12_add_key has already encrypted each
    // key in its bag.
    if (keyBags != nullptr && !PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr)) goto done;
    p12 = PKCS12_add_safes(safes, 0);
    if (p12 == nullptr ||
        !PKCS12_set_mac(p12, password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256()))
        goto done;
    {
        // The braces end the scope of these variables before done: C++ forbids a goto that jumps
        // past an initialization into its scope.
        unsigned char* der = nullptr;
        const int length = i2d_PKCS12(p12, &der);
        if (length <= 0) goto done;
        std::string data(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
        OPENSSL_free(der);
        const bool written =
            replacement.open(file, 0600) == 0 && replacement.write(data) == 0 && replacement.commit() == 0;
        OPENSSL_cleanse(data.data(), data.size());
        if (!written) {
            rc = TLK_ERR_KEYRING_OPEN;
            goto done;
        }
    }
    rc = TLK_OK;
done:
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
    ERR_clear_error();
    return rc;
}

}  // namespace tlk_keydb

// Moves the entries into the database, in file order, which decides what defaultPersonal()
// returns. Pointers from find() and defaultPersonal() point into personal_, so loading again could
// invalidate them.
int TlkKeyDatabase::load(const std::string& file, const std::string& password) {
    std::vector<tlk_keydb::Entry> entries;
    const int rc = tlk_keydb::read(file, password, &entries);
    if (rc != TLK_OK) {
        tlk_keydb::release(&entries);
        return rc;
    }
    for (tlk_keydb::Entry& e : entries) {
        if (e.key == nullptr) {
            signers_.push_back(e.cert);
        } else {
            TlkPersonal p;
            p.label = e.label;
            p.cert = e.cert;
            p.key = e.key;
            unsigned char* der = nullptr;
            const int n = i2d_X509(e.cert, &der);
            if (n > 0) p.der.assign(der, der + n);
            OPENSSL_free(der);
            personal_.push_back(std::move(p));
        }
        // The database's destructor now frees these objects; the nulls keep the entry from
        // claiming them too.
        e.cert = nullptr;
        e.key = nullptr;
    }
    return TLK_OK;
}

// Labels are compared exactly, case included; of several equal ones the first in the file is
// returned.
const TlkPersonal* TlkKeyDatabase::find(const std::string& label) const {
    for (const TlkPersonal& p : personal_)
        if (p.label == label) return &p;
    return nullptr;
}

// On failure *password is left untouched. Mode 0600 passes, while 0640 is refused for its group
// read bit. Trailing line ends are dropped but other blanks kept: "abc \r\n" gives "abc ".
int tlk_read_stash(const std::string& file, std::string* password) {
    // Never waits on a pipe or a device named as the stash.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return TLK_ERR_STASH_OPEN;
    struct stat st {};
    int rc = TLK_OK;
    // The checks are made on the open descriptor, so they concern the very file that is then read,
    // even if the name is pointed elsewhere meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        rc = TLK_ERR_STASH_OPEN;
    // The stash holds the key database's password in clear: anyone else able
    // to read it could open the database.
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        rc = TLK_ERR_STASH_UNSAFE;
    std::string value;
    char buffer[4096];
    ssize_t n = 0;
    while (rc == TLK_OK && (n = ::read(fd, buffer, sizeof buffer)) > 0) value.append(buffer, static_cast<size_t>(n));
    if (rc == TLK_OK && n < 0) rc = TLK_ERR_STASH_OPEN;
    ::close(fd);
    OPENSSL_cleanse(buffer, sizeof buffer);
    if (rc != TLK_OK) return rc;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    *password = std::move(value);
    return TLK_OK;
}

namespace tlk_keydb {

int readStash(const std::string& file, std::string* password) { return tlk_read_stash(file, password); }

}  // namespace tlk_keydb
