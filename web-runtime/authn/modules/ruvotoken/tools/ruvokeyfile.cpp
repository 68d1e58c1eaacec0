// ruvokeyfile: writes a new key file of the interoperable token (a 1024-bit
// RSA key, a random 24-byte secret key, the realm, version "1.0"), its
// private and secret keys protected with a password. The password is read
// from a file only its owner can read, or from standard input; never from
// the command line, where other users see it.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kv/tool_options.h"
#include "nbr/nbr_rsa.h"
#include "ruvo/ruvo_token.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwnbr.h"

#ifndef RUVOKEYFILE_VERSION
// Generates the keys, lays them out as key file fields, encrypts the private and secret ones under
// the password and puts the finished text in place in one step. The command line is checked first,
// then the password is read, the text built and written, and the result loaded again through the
// token library. A step that cannot go on throws a Failure, which unwinds through the wiping and
// freeing code to main and becomes a message and exit status 1.
#define RUVOKEYFILE_VERSION "0.0.0"
#endif

namespace {

const char* kUsage =
    "usage: ruvokeyfile --realm REALM --out FILE [--password-file FILE] [--force]\n"
    "       ruvokeyfile --help | --version\n"
    "Writes a new key file of the interoperable cookie token: a new RSA key with a\n"
    "1024-bit modulus, a random 24-byte secret key, the realm and version 1.0.\n"
    "The password protecting the keys is the first line of --password-file (a file\n"
    "of mode 0600 or stricter) or, without that option, of standard input.\n"
    "The new file gets mode 0600; an existing FILE is kept unless --force is given.\n"
    "Give the same file and password to every server that shares the token.\n";

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// Holds a secret and cleanses it on destruction, so the wipe also happens when fail() throws past
// the owner.
class Wiped {
public:
    ~Wiped() {
        if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    }
    std::string s;
};

// getline drops the "\n" but keeps the "\r" of a file with CRLF line ends, which would otherwise
// become part of the password. Empty input leaves out empty, and readPassword refuses that.
void firstLine(std::istream& in, Wiped& out) {
    std::getline(in, out.s);
    if (!out.s.empty() && out.s.back() == '\r') out.s.pop_back();
}

void readPassword(const std::string& path, Wiped& password) {
    if (path.empty()) {
        firstLine(std::cin, password);
    } else {
        // The checks below use fstat on the open descriptor, so they judge the very file that is
        // read, even if the path changes meanwhile. O_NOFOLLOW makes the open fail when the path
        // ends in a symbolic link.
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) fail("cannot open the password file " + path + ": " + std::strerror(errno));
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            fail("the password file " + path + " is not a regular file");
        }
        // Any permission bit for group or others is refused: 0640 & 077 leaves 040, while 0600 and
        // 0400 leave 0.
        if ((st.st_mode & 077) != 0) {
            close(fd);
            fail("the password file " + path + " may be read by others: give it mode 0600");
        }
        Wiped content;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) content.s.append(buffer, static_cast<size_t>(got));
        OPENSSL_cleanse(buffer, sizeof buffer);
        close(fd);
        std::istringstream in(content.s);
        firstLine(in, password);
        // The stream kept a copy of the text.
        std::string rest = in.str();
        OPENSSL_cleanse(rest.data(), rest.size());
    }
    if (password.s.empty()) fail("the password is empty");
}

std::string b64(const std::string& bytes) {
    std::string out(DVW_BASE64_ENCODED_LEN(bytes.size()) + 1, '\0');
    size_t n = 0;
    base64_std_encode2(bytes.data(), bytes.size(), out.data(), &n);
    out.resize(n);
    return out;
}

std::string number(const NBR_RSA* key, int which, size_t size) {
    std::string out(size, '\0');
    if (NBR_RSA_get_number(key, which, reinterpret_cast<unsigned char*>(out.data()), size, nullptr) != 1)
        fail("cannot read the new RSA key");
    return out;
}

// The protected form: PKCS #5 padding, triple-DES in ECB mode under the
// SHA-1 digest of the password and four zero bytes (the partners' format),
// base64.
std::string protect(const std::string& plain, const std::string& password) {
    NBR_Context* ctx = DVWNBRGetContext();
    // SHA-1 fills 20 of the 24 bytes; the zero initialisation supplies the last four, which belong
    // to the format.
    unsigned char key[24] = {};
    unsigned int n = 0;
    const NBR_EVP_MD* md = NBR_EVP_get_digestbyname(ctx, "SHA1");
    NBR_EVP_MD_CTX* mctx = NBR_EVP_MD_CTX_new(ctx);
    const bool digested = md != nullptr && mctx != nullptr && NBR_EVP_DigestInit(mctx, md) == 1 &&
                          NBR_EVP_DigestUpdate(mctx, password.data(), password.size()) == 1 &&
                          NBR_EVP_DigestFinal(mctx, key, &n) == 1;
    NBR_EVP_MD_CTX_free(mctx);
    if (!digested) fail("cannot digest the password");
    Wiped padded;
    padded.s = plain;
    // Between 1 and 8 bytes are added, a whole block when the length already fits: the 24-byte
    // secret key becomes 32 bytes.
    const size_t pad = 8 - padded.s.size() % 8;
    padded.s.append(pad, static_cast<char>(pad));
    const NBR_EVP_CIPHER* cipher = NBR_EVP_get_cipherbyname(ctx, "DES-EDE3");
    NBR_EVP_CIPHER_CTX* cctx = NBR_EVP_CIPHER_CTX_new(ctx);
    std::string out(padded.s.size() + 16, '\0');
    int written = 0, final = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The cipher's own padding is switched off because the bytes are already in place; left on, it
    // would add a second block. The && chain stops at the first failure, so a null cipher or
    // context is not used.
    const bool ok = cipher != nullptr && cctx != nullptr && NBR_EVP_EncryptInit(cctx, cipher, key, nullptr) == 1 &&
                    NBR_EVP_CIPHER_CTX_set_padding(cctx, 0) == 1 &&
                    NBR_EVP_EncryptUpdate(cctx, o, &written, reinterpret_cast<const unsigned char*>(padded.s.data()),
                                          static_cast<int>(padded.s.size())) == 1 &&
                    NBR_EVP_EncryptFinal(cctx, o + written, &final) == 1;
    NBR_EVP_CIPHER_CTX_free(cctx);
    // Wiped before the result is judged, so the key is gone on the failing path too.
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) fail("cannot encrypt the keys");
    out.resize(static_cast<size_t>(written + final));
    return b64(out);
}

// The realm goes into the key file as it stands, so a line end would split its line. In a token
// the first "/" ends the realm: with "ex/am" a decoder would read the realm "ex" and count "am/"
// as part of the user.
void checkRealm(const std::string& realm) {
    if (realm.empty()) fail("--realm REALM is required");
    if (realm.size() > 256) fail("the realm is longer than 256 characters");
    for (char c : realm)
        if (c == '\\' || c == '\n' || c == '\r' || c == '\0' || c == '/')
            fail("the realm may not hold a backslash, a \"/\" or a line end");
}

std::string keyFileText(const std::string& realm, const std::string& password) {
    NBR_Context* ctx = DVWNBRGetContext();
    NBR_RSA* rsa = NBR_RSA_generate(ctx, 1024);
    if (rsa == nullptr) fail("cannot make an RSA key");
    size_t eLength = 0;
    // With no buffer the call yields only the length; an exponent of 65537, for example, takes 3
    // bytes.
    NBR_RSA_get_number(rsa, NBR_RSA_E, nullptr, 0, &eLength);
    Wiped pub, priv, secret;
    // number() can throw, and the raw RSA pointer has no owner that would free it, so it is freed
    // here before the exception goes on.
    try {
        // One zero byte, the 128-byte modulus, then the exponent to the end of the field. This
        // part is public and is written without encryption.
        pub.s = std::string(1, '\0') + number(rsa, NBR_RSA_N, 128) + number(rsa, NBR_RSA_E, eLength);
        // Length of the private exponent field, the field, a field as long
        // as the public exponent (it holds the exponent), then each prime
        // behind one byte.
        priv.s = std::string("\0\0\0\x80", 4) + number(rsa, NBR_RSA_D, 128) + number(rsa, NBR_RSA_E, eLength) +
                 std::string(1, '\0') + number(rsa, NBR_RSA_P, 64) + std::string(1, '\0') +
                 number(rsa, NBR_RSA_Q, 64);
    } catch (...) {
        NBR_RSA_free(rsa);
        throw;
    }
    NBR_RSA_free(rsa);
    secret.s.resize(24);
    if (NBR_RAND_bytes(ctx, reinterpret_cast<unsigned char*>(secret.s.data()), secret.s.size()) != 1)
        fail("cannot make the secret key");
    std::string text = "#Interoperable cookie token key file\n";
    text += std::string(RUVO_KEYFILE_PUBKEY) + "=" + b64(pub.s) + "\n";
    text += std::string(RUVO_KEYFILE_PRIVKEY) + "=" + protect(priv.s, password) + "\n";
    text += std::string(RUVO_KEYFILE_3DES) + "=" + protect(secret.s, password) + "\n";
    text += std::string(RUVO_KEYFILE_REALM) + "=" + realm + "\n";
    text += std::string(RUVO_KEYFILE_VERSION) + "=" RUVO_SUPPORTED_VERSION "\n";
    return text;
}

void writeFile(const std::string& path, const std::string& text, bool force) {
    // Written beside the target and renamed over it, so a reader never
    // sees half a file.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create " + temporary + ": " + std::strerror(errno));
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            close(fd);
            unlink(temporary.c_str());
            fail("cannot write " + temporary);
        }
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the file gets its final name, so that name does not appear ahead
    // of the content.
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(temporary.c_str());
        fail("cannot write " + temporary);
    }
    // rename replaces an existing target, while link fails with EEXIST. Without --force the test
    // for an existing file and the creation are thus one step, and a file made by someone else in
    // between is kept.
    const int moved = force ? rename(temporary.c_str(), path.c_str()) : link(temporary.c_str(), path.c_str());
    // Saved at once, because the unlink calls below may change errno.
    const int error = errno;
    // After link the file has two names, or the link failed; either way the temporary name has to
    // go.
    if (!force) unlink(temporary.c_str());
    if (moved != 0) {
        if (force) unlink(temporary.c_str());
        fail(error == EEXIST ? path + " exists (give --force to replace it)"
                             : "cannot write " + path + ": " + std::strerror(error));
    }
}

int run(int argc, char** argv) {
    static const option options[] = {{"realm", required_argument, nullptr, 'r'},
                                     {"out", required_argument, nullptr, 'o'},
                                     {"password-file", required_argument, nullptr, 'p'},
                                     {"force", no_argument, nullptr, 'f'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    std::string realm, out, passwordFile;
    bool force = false;
    opterr = 0;
    for (;;) {
        // "+" stops at the first argument that is no option, and ":" makes a missing value come
        // back as ':' rather than as an unknown option.
        const int c = getopt_long(argc, argv, "+:h", options, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'r': realm = optarg; break;
            case 'o': out = optarg; break;
            case 'p': passwordFile = optarg; break;
            case 'f': force = true; break;
            case 'h': std::cout << kUsage; return 0;
            case 'V': std::cout << "ruvokeyfile " << RUVOKEYFILE_VERSION << "\n"; return 0;
            case ':': fail(std::string("option ") + argv[optind - 1] + " needs a value");
            default: fail("unknown option " + kvtool::refusedOption(argv) + " (see ruvokeyfile --help)");
        }
    }
    if (optind < argc) fail(std::string("unexpected argument '") + argv[optind] + "' (see ruvokeyfile --help)");
    // Realm and output are checked before the password is read, so a wrong call does not wait on
    // standard input first.
    checkRealm(realm);
    if (out.empty()) fail("--out FILE is required");
    Wiped password;
    readPassword(passwordFile, password);
    DVWNBRInitAutoFips(0);
    const std::string text = keyFileText(realm, password.s);
    writeFile(out, text, force);
    // Read back as every server will, so a file that would not load is
    // never handed out.
    ruvo_key_set* keys = nullptr;
    // A password with a zero byte inside is one case that fails here: protect() digests all of it,
    // while c_str() ends at the zero for the reader.
    if (const int status = ruvo_read_key_file(out.c_str(), password.s.c_str(), &keys); status != RUVO_S_SUCCESS) {
        unlink(out.c_str());
        fail("the new key file does not read back (status " + std::to_string(status) + ")");
    }
    ruvo_delete_keys(keys);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Failure& f) {
        std::cerr << "ruvokeyfile: " << f.message << "\n";
        return 1;
    }
}
