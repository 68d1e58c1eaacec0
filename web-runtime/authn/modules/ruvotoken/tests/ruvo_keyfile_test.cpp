// Reading key files: the file ruvokeyfile writes, and that file altered
// the ways the reading rules and the partners' files make possible.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "ruvo_test_keys.h"

namespace {

using ruvotest::keyFile;
using ruvotest::kPassword;
using ruvotest::lineValue;
using ruvotest::protectedValue;
using ruvotest::readAll;
using ruvotest::replaceLine;

struct Case {
    const char* name;
    std::function<std::string(const std::string&)> alter;
    int status;
    const char* realm;  // quoted realm of the set read, when it reads
};

std::string privateBlob(uint32_t field, std::size_t dLength, std::size_t tail) {
    std::string blob;
    for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(static_cast<char>((field >> shift) & 0xFF));
    return blob + std::string(dLength, '\x11') + std::string(3 + tail, '\x22');
}

TEST(RuvoKeyFile, EachRuleAndEachFailureGivesItsStatus) {
    const std::string good = readAll(keyFile());
    ASSERT_FALSE(good.empty());
    const Case cases[] = {
        {"as written", [](const std::string& t) { return t; }, 0, "ex\\:am\\$p\\%le"},
        {"first line always skipped", [](const std::string& t) { return t.substr(t.find('\n') + 1); }, 3, nullptr},
        {"backslashes dropped from values",
         [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_REALM, "abc\\="); }, 0, "abc="},
        {"a longer name matches its key when it stands first",
         [&](const std::string& t) {
             std::string s = t;
             return s.insert(s.find('\n') + 1, std::string(RUVO_KEYFILE_REALM) + "Name=other\n");
         },
         0, "other"},
        {"a line without = joins the next one",
         [&](const std::string& t) {
             std::string s = t;
             return s.insert(s.find('\n') + 1, "no equals sign here\n");
         },
         3, nullptr},
        {"comment lines are skipped",
         [](const std::string& t) {
             std::string s = t;
             return s.insert(s.find('\n') + 1, std::string("#") + RUVO_KEYFILE_REALM + "=commented\n");
         },
         0, "ex\\:am\\$p\\%le"},
        {"version 1.0.2 accepted", [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_VERSION, "1.0.2"); }, 0,
         "ex\\:am\\$p\\%le"},
        {"version 2.0 refused", [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_VERSION, "2.0"); }, 2,
         nullptr},
        {"empty realm", [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_REALM, ""); }, 3, nullptr},
        // Tokens would name another user than the one they were made for.
        {"realm holding a slash", [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_REALM, "ex/am"); }, 3,
         nullptr},
        {"realm of an escaped colon and form feeds",
         [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_REALM, "\\:" + std::string(51, '\f')); }, 0,
         "\\:\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f\f"
         "\f\f\f\f\f"},
        {"no version line",
         [](const std::string& t) { return t.substr(0, t.find(std::string("\n") + RUVO_KEYFILE_VERSION) + 1); }, 3,
         nullptr},
        {"secret key of 20 encrypted bytes",
         [](const std::string& t) {
             return replaceLine(t, RUVO_KEYFILE_3DES, ruvotest::tobase64(std::string(20, 'k')));
         },
         7, nullptr},
        {"value beyond its area",
         [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_3DES, protectedValue(std::string(530, 'k'))); },
         3, nullptr},
        {"secret key shorter than 24 bytes",
         [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_3DES, protectedValue(std::string(16, 'k'))); },
         3, nullptr},
        {"private key length field 130",
         [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_PRIVKEY, protectedValue(privateBlob(130, 130, 130))); },
         4, nullptr},
        {"private key shorter than its layout",
         [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_PRIVKEY, protectedValue(privateBlob(128, 128, 60))); },
         4, nullptr},
        {"private key numbers that are no key",
         [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_PRIVKEY, protectedValue(privateBlob(128, 128, 130))); },
         5, nullptr},
        {"a damaged private exponent",
         [](const std::string& t) {
             std::string blob = ruvotest::unprotectedValue(lineValue(t, RUVO_KEYFILE_PRIVKEY));
             blob[40] = static_cast<char>(blob[40] ^ 0x5a);
             return replaceLine(t, RUVO_KEYFILE_PRIVKEY, protectedValue(blob));
         },
         5, nullptr},
        {"public key shorter than 130 bytes",
         [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_PUBKEY, ruvotest::tobase64(std::string(129, 'p'))); },
         3, nullptr},
        {"public key that decodes to nothing",
         [](const std::string& t) { return replaceLine(t, RUVO_KEYFILE_PUBKEY, "!!!!"); }, 7, nullptr},
        {"overlong matching name",
         [](const std::string& t) {
             std::string s = t;
             const auto at = s.find(std::string("\n") + RUVO_KEYFILE_PUBKEY + "=");
             return s.insert(at + 1 + std::strlen(RUVO_KEYFILE_PUBKEY), std::string(600, 'n'));
         },
         3, nullptr},
        {"no line feed at all", [](const std::string& t) { return t.substr(0, t.find('\n')); }, 3, nullptr},
        {"empty file", [](const std::string&) { return std::string(); }, 1, nullptr},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = ruvotest::tempPath("case" + std::to_string(index++) + ".kdb");
        ruvotest::writeAll(path, c.alter(good));
        ruvo_key_set* keys = nullptr;
        EXPECT_EQ(ruvo_read_key_file(path.c_str(), kPassword, &keys), c.status) << c.name;
        if (c.status == 0 && keys != nullptr) {
            EXPECT_STREQ(keys->realm, c.realm) << c.name;
            EXPECT_EQ(keys->secret_key_length, 24u) << c.name;
            EXPECT_EQ(keys->modulus_length, 128u) << c.name;
            // A set that reads makes tokens that read back to their user.
            for (const char* user : {"user", "a:b$c%d/e"}) {
                char* token = nullptr;
                ASSERT_EQ(ruvo_token_encode2(keys, user, 60, &token), 0) << c.name;
                char* back = nullptr;
                EXPECT_EQ(ruvo_token_decode2(keys, token, std::strlen(token), &back, nullptr, nullptr, nullptr, nullptr),
                          0)
                    << c.name;
                EXPECT_STREQ(back, user) << c.name;
                ruvo_free(back);
                ruvo_free(token);
            }
        } else {
            EXPECT_EQ(keys, nullptr) << c.name;
        }
        ruvo_delete_keys(keys);
    }
}

TEST(RuvoKeyFile, PasswordAndFileProblems) {
    ruvo_key_set* keys = nullptr;
    EXPECT_EQ(ruvo_read_key_file(keyFile().c_str(), "not the password", &keys), 4);
    EXPECT_EQ(ruvo_read_key_file(keyFile().c_str(), nullptr, &keys), 4);
    EXPECT_EQ(ruvo_read_key_file(ruvotest::tempPath("missing.kdb").c_str(), kPassword, &keys), 1);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(ruvo_delete_keys(nullptr), 0);
}

// The key file command writes no file whose tokens could not be read back:
// a realm holding "/" (or a backslash, a line end) is refused.
TEST(RuvoKeyFile, TheCommandRefusesARealmItsTokensCouldNotCarry) {
    for (const char* realm : {"ex/am", "ex\\am"}) {
        const std::string out = ruvotest::tempPath("refused.kdb");
        const std::string pw = ruvotest::tempPath("refused.pw");
        ruvotest::writeAll(pw, std::string(kPassword) + "\n");
        chmod(pw.c_str(), 0600);
        int status = 0;
        const std::string said = kvtest::shellOutput(kvtest::shellQuote(KV_RUVOKEYFILE) + " --force --realm " +
                                                         kvtest::shellQuote(realm) + " --out " + kvtest::shellQuote(out) +
                                                         " --password-file " + kvtest::shellQuote(pw) + " 2>&1",
                                                     &status);
        EXPECT_NE(status, 0) << realm;
        EXPECT_NE(said.find("the realm may not hold"), std::string::npos) << said;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << realm;
    }
}

TEST(RuvoKeyFile, OpensslReadsTheProtectedValuesWithThePassword) {
    // The secret key and the private key blob open with openssl alone.
    const std::string text = readAll(keyFile());
    EXPECT_EQ(ruvotest::unprotectedValue(lineValue(text, RUVO_KEYFILE_3DES)).size(), 24u);
    const std::string priv = ruvotest::unprotectedValue(lineValue(text, RUVO_KEYFILE_PRIVKEY));
    ASSERT_GE(priv.size(), 4u);
    EXPECT_EQ(priv.substr(0, 4), std::string("\0\0\0\x80", 4));
    // The public key blob is a modulus the exponent and private key fit:
    // openssl builds a public key from it.
    const std::string pem = ruvotest::publicKeyPem(text, "keyfile-pub");
    int status = 0;
    const std::string out = kvtest::shellOutput("openssl rsa -pubin -in " + pem + " -noout -text 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("1024 bit"), std::string::npos) << out;
}

}  // namespace
