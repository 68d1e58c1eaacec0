// kvkeydb: makes and edits a TLS key database (a PKCS#12 file with labelled
// personal certificates, trusted signers and a stash file holding its
// password).
//
//   kvkeydb create  --db FILE --stash FILE [--password-file FILE]
//   kvkeydb add     --db FILE --stash FILE --label LABEL --cert PEM --key PEM
//   kvkeydb add-ca  --db FILE --stash FILE --cert PEM
//   kvkeydb default --db FILE --stash FILE --label LABEL
//   kvkeydb list    --db FILE --stash FILE
#include <fcntl.h>
#include <getopt.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kv/tool_options.h"
#include "tlk/tlk.h"
#include "tlk/tlk_keydb_file.h"

namespace {

const char* kUsage =
    "Usage: kvkeydb COMMAND --db FILE --stash FILE [options]\n"
    "Makes and edits a TLS key database and its stash file.\n\n"
    "Commands:\n"
    "  create    make an empty database and write its password to the stash\n"
    "            file (0600); the password comes from --password-file or is\n"
    "            generated\n"
    "  add       add a personal certificate: --label, --cert and --key (PEM);\n"
    "            the first one added is the default\n"
    "  add-ca    add a trusted signer: --cert (PEM, every certificate in it)\n"
    "  default   make --label the default personal certificate\n"
    "  list      show the labels and signers\n\n"
    "Options:\n"
    "  --db FILE             the key database\n"
    "  --stash FILE          the stash file holding the database password\n"
    "  --password-file FILE  (create) the password to use\n"
    "  --label LABEL         the certificate's label\n"
    "  --cert FILE           a PEM certificate file\n"
    "  --key FILE            a PEM private key file\n"
    "  --help (-help), --version\n";

struct Options {
    std::string command, db, stash, passwordFile, label, cert, key;
};

int fail(const std::string& text) {
    std::fprintf(stderr, "kvkeydb: %s\n", text.c_str());
    return 1;
}

bool readText(const std::string& file, std::string* out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    return true;
}

bool writeStash(const std::string& file, const std::string& password) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    fchmod(fd, 0600);
    const bool ok = ::write(fd, password.data(), password.size()) == static_cast<ssize_t>(password.size());
    return ::close(fd) == 0 && ok;
}

std::string generatedPassword() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    std::string out;
    for (unsigned char b : bytes) out += alphabet[b % (sizeof alphabet - 1)];
    return out;
}

std::vector<X509*> readCertificates(const std::string& file) {
    std::vector<X509*> out;
    FILE* in = fopen(file.c_str(), "r");
    if (in == nullptr) return out;
    while (X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr)) out.push_back(cert);
    fclose(in);
    ERR_clear_error();
    return out;
}

EVP_PKEY* readKey(const std::string& file) {
    FILE* in = fopen(file.c_str(), "r");
    if (in == nullptr) return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    fclose(in);
    ERR_clear_error();
    return key;
}

int run(const Options& o) {
    static const char* const commands[] = {"create", "add", "add-ca", "default", "list"};
    bool known = false;
    for (const char* c : commands) known = known || o.command == c;
    if (!known) return fail("unknown command '" + o.command + "' (see --help)");
    if (o.db.empty()) return fail("--db is required");
    if (o.stash.empty()) return fail("--stash is required");
    std::string password;
    if (o.command == "create") {
        if (!o.passwordFile.empty()) {
            if (!readText(o.passwordFile, &password)) return fail("cannot read " + o.passwordFile);
        } else {
            password = generatedPassword();
        }
        if (password.empty()) return fail("the password is empty");
        if (!writeStash(o.stash, password)) return fail("cannot write the stash file " + o.stash);
        const int rc = tlk_keydb::write(o.db, password, {});
        return rc == TLK_OK ? 0 : fail(o.db + ": " + tlk_strerror(rc));
    }
    struct stat st {};
    if (stat(o.stash.c_str(), &st) != 0 || !readText(o.stash, &password))
        return fail("cannot read the stash file " + o.stash);
    std::vector<tlk_keydb::Entry> entries;
    int rc = tlk_keydb::read(o.db, password, &entries);
    if (rc != TLK_OK) {
        tlk_keydb::release(&entries);
        return fail(o.db + ": " + tlk_strerror(rc));
    }
    int result = 0;
    bool changed = false;
    if (o.command == "list") {
        bool first = true;
        for (const tlk_keydb::Entry& e : entries) {
            char name[512];
            X509_NAME_oneline(X509_get_subject_name(e.cert), name, sizeof name);
            if (e.key != nullptr) {
                std::printf("personal%s: %s (%s)\n", first ? " (default)" : "", e.label.c_str(), name);
                first = false;
            } else {
                std::printf("signer: %s\n", name);
            }
        }
    } else if (o.command == "add") {
        if (o.label.empty() || o.cert.empty() || o.key.empty()) {
            result = fail("add needs --label, --cert and --key");
        } else {
            std::vector<X509*> certs = readCertificates(o.cert);
            EVP_PKEY* key = readKey(o.key);
            bool duplicate = false;
            for (const tlk_keydb::Entry& e : entries) duplicate = duplicate || (e.key != nullptr && e.label == o.label);
            if (certs.empty() || key == nullptr) {
                result = fail("cannot read the certificate or the key");
            } else if (X509_check_private_key(certs.front(), key) != 1) {
                ERR_clear_error();
                result = fail("the key does not belong to the certificate");
            } else if (duplicate) {
                result = fail("the label " + o.label + " is already in the database");
            } else {
                tlk_keydb::Entry e;
                e.label = o.label;
                e.cert = certs.front();
                e.key = key;
                certs.front() = nullptr;
                key = nullptr;
                entries.push_back(std::move(e));
                changed = true;
            }
            for (X509* c : certs) X509_free(c);
            EVP_PKEY_free(key);
        }
    } else if (o.command == "add-ca") {
        std::vector<X509*> certs = o.cert.empty() ? std::vector<X509*>() : readCertificates(o.cert);
        if (certs.empty()) {
            result = fail("add-ca needs --cert with at least one PEM certificate");
        } else {
            for (X509* c : certs) {
                tlk_keydb::Entry e;
                e.cert = c;
                entries.push_back(std::move(e));
            }
            changed = true;
        }
    } else if (o.command == "default") {
        size_t found = entries.size();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].key != nullptr && entries[i].label == o.label) found = i;
        if (o.label.empty() || found == entries.size()) {
            result = fail("no personal certificate labelled '" + o.label + "'");
        } else {
            tlk_keydb::Entry chosen = std::move(entries[found]);
            entries.erase(entries.begin() + static_cast<long>(found));
            entries.insert(entries.begin(), std::move(chosen));
            changed = true;
        }
    } else {
        result = fail("unknown command '" + o.command + "' (see --help)");
    }
    if (result == 0 && changed) {
        rc = tlk_keydb::write(o.db, password, entries);
        if (rc != TLK_OK) result = fail(o.db + ": " + tlk_strerror(rc));
    }
    tlk_keydb::release(&entries);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    static const option longOptions[] = {
        {"db", required_argument, nullptr, 'd'},    {"stash", required_argument, nullptr, 's'},
        {"password-file", required_argument, nullptr, 'p'}, {"label", required_argument, nullptr, 'l'},
        {"cert", required_argument, nullptr, 'c'},  {"key", required_argument, nullptr, 'k'},
        {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};
    Options o;
    int c;
    // "-h" only so that "-help" is the request for help it reads as.
    opterr = 0;
    while ((c = getopt_long(argc, argv, ":h", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'd': o.db = optarg; break;
            case 's': o.stash = optarg; break;
            case 'p': o.passwordFile = optarg; break;
            case 'l': o.label = optarg; break;
            case 'c': o.cert = optarg; break;
            case 'k': o.key = optarg; break;
            case 'h': std::fputs(kUsage, stdout); return 0;
            case 'V': std::printf("kvkeydb %s\n", KVKEYDB_VERSION); return 0;
            case ':': return fail(std::string("option ") + argv[optind - 1] + " needs a value");
            default: return kvtool::unknownOption(argv, "kvkeydb", kUsage);
        }
    }
    if (optind >= argc) return fail("no command given (see --help)");
    o.command = argv[optind];
    if (optind + 1 < argc) return fail(std::string("unexpected word '") + argv[optind + 1] + "'");
    return run(o);
}
