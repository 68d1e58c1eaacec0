// Token keys: cipher and signature forms in both modes, key files and the
// loading of key stanzas.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "cdsso_test_support.h"
#include "config_test_support.h"
#include "webcore/dvw_base64.h"
#include "wwa_msgs.h"

using namespace cdsso_test;

namespace {

struct LengthCase {
    bool cbc;
    size_t in;
    size_t encrypted;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << (c.cbc ? "CBC " : "ECB ") << c.in; }

class CdssoKeyLengths : public TokenTest, public ::testing::WithParamInterface<LengthCase> {};

// Output lengths of both modes, and the way back: the plaintext comes
// back zero-padded to a multiple of 8.
TEST_P(CdssoKeyLengths, EncryptionLengthAndZeroPaddedRoundTrip) {
    const LengthCase& c = GetParam();
    cdsso_set_use_ecbdes(c.cbc ? 0 : 1);
    std::unique_ptr<CDSSODesKey> key(random_key());
    Bytes data(c.in);
    for (size_t i = 0; i < c.in; ++i) data[i] = static_cast<unsigned char>(i + 1);
    size_t n = 0;
    unsigned char* out = nullptr;
    ASSERT_EQ(key->encryptBuffer(data.size(), data.data(), &n, &out), 0);
    const Bytes cipher = take(out, n);
    EXPECT_EQ(cipher.size(), c.encrypted);

    if (c.in == 0) {
        // Nothing but the prefix (CBC) or nothing at all (ECB): refused.
        EXPECT_EQ(key->decryptBuffer(cipher.size(), cipher.data(), &n, &out), 1);
        return;
    }
    ASSERT_EQ(key->decryptBuffer(cipher.size(), cipher.data(), &n, &out), 0);
    const Bytes plain = take(out, n);
    Bytes expected = data;
    expected.resize((c.in + 7) / 8 * 8, 0);
    EXPECT_EQ(plain, expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, CdssoKeyLengths,
                         ::testing::Values(LengthCase{false, 0, 0}, LengthCase{false, 1, 8},
                                           LengthCase{false, 16, 16}, LengthCase{false, 17, 24},
                                           LengthCase{true, 0, 16}, LengthCase{true, 1, 24},
                                           LengthCase{true, 8, 24}, LengthCase{true, 16, 32},
                                           LengthCase{true, 17, 40}),
                         [](const auto& info) {
                             return std::string(info.param.cbc ? "Cbc" : "Ecb") + std::to_string(info.param.in);
                         });

struct RefusedCase {
    bool cbc;
    size_t length;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << (c.cbc ? "CBC " : "ECB ") << c.length; }

class CdssoKeyDecryptRefuses : public TokenTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CdssoKeyDecryptRefuses, LengthNotAMultipleOf8OrTooShortForTheMode) {
    cdsso_set_use_ecbdes(GetParam().cbc ? 0 : 1);
    std::unique_ptr<CDSSODesKey> key(random_key());
    const Bytes cipher(GetParam().length, 0x5a);
    size_t n = 99;
    unsigned char* out = nullptr;
    EXPECT_EQ(key->decryptBuffer(cipher.size(), cipher.data(), &n, &out), 1);
    EXPECT_EQ(out, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, CdssoKeyDecryptRefuses,
                         ::testing::Values(RefusedCase{false, 0}, RefusedCase{false, 7}, RefusedCase{false, 9},
                                           RefusedCase{true, 0}, RefusedCase{true, 8}, RefusedCase{true, 16},
                                           RefusedCase{true, 20}, RefusedCase{true, 23}),
                         [](const auto& info) {
                             return std::string(info.param.cbc ? "Cbc" : "Ecb") + std::to_string(info.param.length);
                         });

TEST_F(TokenTest, CbcEncryptionsOfTheSameDataDifferAndBothDecrypt) {
    std::unique_ptr<CDSSODesKey> key(random_key());
    const std::string text = "the same token body";
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    size_t n1 = 0, n2 = 0;
    unsigned char *o1 = nullptr, *o2 = nullptr;
    ASSERT_EQ(key->encryptBuffer(text.size(), data, &n1, &o1), 0);
    ASSERT_EQ(key->encryptBuffer(text.size(), data, &n2, &o2), 0);
    const Bytes a = take(o1, n1), b = take(o2, n2);
    ASSERT_EQ(a.size(), b.size());
    // A fresh IV and random block each time: the texts share nothing.
    EXPECT_NE(Bytes(a.begin(), a.begin() + 8), Bytes(b.begin(), b.begin() + 8));
    EXPECT_NE(Bytes(a.begin() + 8, a.end()), Bytes(b.begin() + 8, b.end()));
    for (const Bytes* c : {&a, &b}) {
        size_t n = 0;
        unsigned char* out = nullptr;
        ASSERT_EQ(key->decryptBuffer(c->size(), c->data(), &n, &out), 0);
        Bytes expected(data, data + text.size());
        expected.resize(24, 0);
        EXPECT_EQ(take(out, n), expected) << "plaintext with its padding";
    }
}

TEST_F(TokenTest, CbcEncryptionsOnTwoThreadsDiffer) {
    std::unique_ptr<CDSSODesKey> key(random_key());
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes a, b;
    auto run = [&](Bytes& into) {
        size_t n = 0;
        unsigned char* out = nullptr;
        if (key->encryptBuffer(sizeof data, data, &n, &out) == 0) into = take(out, n);
    };
    std::thread t1(run, std::ref(a)), t2(run, std::ref(b));
    t1.join();
    t2.join();
    ASSERT_EQ(a.size(), 24u);
    ASSERT_EQ(b.size(), 24u);
    EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
}

struct SignCase {
    bool cbc;
    size_t signatureLength;
};

void PrintTo(const SignCase& c, std::ostream* os) { *os << (c.cbc ? "CBC" : "ECB"); }

class CdssoKeySignature : public TokenTest, public ::testing::WithParamInterface<SignCase> {};

TEST_P(CdssoKeySignature, LengthVerifiesAndAnyChangeBreaksIt) {
    cdsso_set_use_ecbdes(GetParam().cbc ? 0 : 1);
    std::unique_ptr<CDSSODesKey> key(random_key());
    Bytes data = {'s', 'i', 'g', 'n', ' ', 'm', 'e', '!', '!'};
    size_t n = 0;
    unsigned char* out = nullptr;
    ASSERT_EQ(key->signBuffer(data.size(), data.data(), &n, &out), 0);
    Bytes signature = take(out, n);
    EXPECT_EQ(signature.size(), GetParam().signatureLength);
    EXPECT_EQ(key->verifyBuffer(data.size(), data.data(), signature.size(), signature.data()), 0);
    // The zero padding is part of what was signed.
    Bytes padded = data;
    padded.resize(16, 0);
    EXPECT_EQ(key->verifyBuffer(padded.size(), padded.data(), signature.size(), signature.data()), 0);

    // A CBC signature's clear IV only changes the random block, which is
    // dropped; every other byte counts.
    for (size_t i = GetParam().cbc ? 8 : 0; i < signature.size(); i += 3) {
        Bytes flipped = signature;
        flipped[i] ^= 0x01;
        EXPECT_EQ(key->verifyBuffer(data.size(), data.data(), flipped.size(), flipped.data()), 1) << i;
    }
    Bytes changed = data;
    changed[0] ^= 0x20;
    EXPECT_EQ(key->verifyBuffer(changed.size(), changed.data(), signature.size(), signature.data()), 1);
    std::unique_ptr<CDSSODesKey> other(random_key());
    EXPECT_EQ(other->verifyBuffer(data.size(), data.data(), signature.size(), signature.data()), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, CdssoKeySignature,
                         ::testing::Values(SignCase{false, 24}, SignCase{true, 40}),
                         [](const auto& info) { return std::string(info.param.cbc ? "Cbc" : "Ecb"); });

TEST_F(TokenTest, EcbSignatureFailsToVerifyInCbcMode) {
    std::unique_ptr<CDSSODesKey> key(random_key());
    const unsigned char data[] = "payload";
    cdsso_set_use_ecbdes(1);
    size_t n = 0;
    unsigned char* out = nullptr;
    ASSERT_EQ(key->signBuffer(sizeof data, data, &n, &out), 0);
    const Bytes signature = take(out, n);
    EXPECT_EQ(key->verifyBuffer(sizeof data, data, signature.size(), signature.data()), 0);
    cdsso_set_use_ecbdes(0);
    EXPECT_EQ(key->verifyBuffer(sizeof data, data, signature.size(), signature.data()), 1);
}

TEST_F(TokenTest, KeyWithoutHasherGives2AndShortKeyCannotEncrypt) {
    std::unique_ptr<CDSSODesKey> key(random_key(nullptr));
    const unsigned char data[8] = {};
    size_t n = 0;
    unsigned char* out = nullptr;
    EXPECT_EQ(key->signBuffer(sizeof data, data, &n, &out), 2);
    EXPECT_EQ(key->verifyBuffer(sizeof data, data, 24, data), 2);

    auto* bytes = static_cast<unsigned char*>(std::malloc(16));
    std::memset(bytes, 7, 16);
    CDSSODesKey shortKey(16, bytes, CDSSOHasher::getInstance());
    EXPECT_FALSE(shortKey.validate());
    EXPECT_EQ(shortKey.encryptBuffer(sizeof data, data, &n, &out), 1);
    EXPECT_EQ(std::string(shortKey.algorithmName()), "3DES");
    EXPECT_EQ(std::string(CDSSOHasher::getInstance()->algorithmName()), "SHA");
}

// ---- key files ----

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CdssoKeyFile : public TokenTest {
protected:
    config_test::TempDir dir_;
};

TEST_F(CdssoKeyFile, WrittenOwnerOnlyAsBase64AndReadBackWithOrWithoutLineEnd) {
    std::unique_ptr<CDSSODesKey> key(random_key());
    // An existing file with a wider mode is narrowed.
    const std::string path = dir_.write("peer.key", "old");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(key->writeToFile(path.c_str()), 0);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = slurp(path);
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-="),
              std::string::npos);
    const Bytes original(key->getKeyData(), key->getKeyData() + key->getKeyLen());

    for (const std::string& content : {text, text + "\n", text + "\r\n"}) {
        const std::string copy = dir_.write("copy.key", content);
        CDSSODesKey back(CDSSOHasher::getInstance());
        ASSERT_EQ(back.readFromFile(copy.c_str()), 0);
        EXPECT_EQ(Bytes(back.getKeyData(), back.getKeyData() + back.getKeyLen()), original);
    }
}

TEST_F(CdssoKeyFile, BadFilesAreRefusedAndLeaveTheKeyEmpty) {
    unsigned char twenty[20];
    std::memset(twenty, 0x42, sizeof twenty);
    char* shortText = mime64_encode(twenty, sizeof twenty);
    const std::string shortKey = dir_.write("short.key", shortText);
    std::free(shortText);
    const std::string empty = dir_.write("empty.key", "");
    const std::string noBase64 = dir_.write("junk.key", "!!!!\n");
    for (const char* path : {shortKey.c_str(), empty.c_str(), noBase64.c_str(), dir_.path().c_str(),
                             "/nonexistent/dir/x.key", static_cast<const char*>(nullptr)}) {
        std::unique_ptr<CDSSODesKey> key(random_key());
        EXPECT_EQ(key->readFromFile(path), 1) << (path ? path : "NULL");
        EXPECT_EQ(key->getKeyLen(), 0u);
        EXPECT_EQ(key->getKeyData(), nullptr);
    }
    std::unique_ptr<CDSSODesKey> key(random_key());
    EXPECT_EQ(key->writeToFile(nullptr), 1);
    EXPECT_EQ(key->writeToFile("/nonexistent/dir/x.key"), 1);
}

TEST_F(CdssoKeyFile, BytesPast512AreIgnored) {
    std::unique_ptr<CDSSODesKey> key(random_key());
    char* text = mime64_encode(key->getKeyData(), key->getKeyLen());
    // The key text, line ends (which decoding skips) up to byte 512, then
    // more base64 that would lengthen the key if it were read.
    std::string content = text;
    std::free(text);
    content.resize(CDSSOKey::MAX_FILE_SIZE, '\n');
    content += "QUJDREVGR0hJSktMTU5PUA";
    const std::string path = dir_.write("long.key", content);
    CDSSODesKey back(CDSSOHasher::getInstance());
    ASSERT_EQ(back.readFromFile(path.c_str()), 0);
    EXPECT_EQ(back.getKeyLen(), 24u);
    EXPECT_EQ(std::memcmp(back.getKeyData(), key->getKeyData(), 24), 0);
}

// ---- key stanzas ----

class CdssoKeytabConfigure : public CdssoKeyFile {
protected:
    std::string keyFile(const std::string& name) {
        std::unique_ptr<CDSSODesKey> key(random_key());
        const std::string path = dir_.path() + "/" + name;
        EXPECT_EQ(key->writeToFile(path.c_str()), 0);
        return path;
    }
    std::string config(const std::string& text) { return dir_.write("sso.conf", text); }
    int configure(const std::string& file, const char* group, const char* prefix, int community) {
        static const kvw_config_interface_s cfg = {kvw_load_entry, kvw_release_entry_data,
                                                   kvw_load_stanza, kvw_release_stanza_data};
        return cdsso_keytab_configure(&cfg, file.c_str(), group, nullptr, prefix, community);
    }
};

struct StanzaCase {
    const char* group;
    int community;
    const char* loaded;  // the one key name that the call adds
};

void PrintTo(const StanzaCase& c, std::ostream* os) { *os << c.loaded; }

class CdssoKeytabStanza : public CdssoKeytabConfigure, public ::testing::WithParamInterface<StanzaCase> {};

// The stanza comes from the group name, else from the community flag; the
// other stanzas' keys are not touched.
TEST_P(CdssoKeytabStanza, IsChosenByGroupAndCommunityFlag) {
    const std::string k = keyFile("k.key");
    const std::string file = config("[grp-domain-keys]\ngrp.example = " + k +
                                    "\n[e-community-domain-keys]\ncommunity.example = " + k +
                                    "\n[cdsso-peers]\npeer.example = " + k + "\n");
    EXPECT_EQ(configure(file, GetParam().group, nullptr, GetParam().community), 0);
    for (const char* name : {"grp.example", "community.example", "peer.example"}) {
        EXPECT_EQ(cdsso_keytab_search(name), std::string(name) == GetParam().loaded ? 0 : 1) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CdssoKeytabStanza,
                         ::testing::Values(StanzaCase{"grp", 0, "grp.example"},
                                           StanzaCase{"grp", 1, "grp.example"},
                                           StanzaCase{nullptr, 1, "community.example"},
                                           StanzaCase{nullptr, 0, "peer.example"}),
                         [](const auto& info) {
                             return std::string(info.param.group ? "Group" : "NoGroup") +
                                    (info.param.community ? "Community" : "");
                         });

TEST_F(CdssoKeytabConfigure, PrefixNamesTheKeysAndASecondCallReadsNoFile) {
    const std::string a = keyFile("a.key");
    const std::string b = keyFile("b.key");
    const std::string file = config("[cdsso-peers]\none.example = " + a + "\ntwo.example = " + b + "\n");
    EXPECT_EQ(configure(file, nullptr, "vh1", 0), 0);
    EXPECT_EQ(cdsso_keytab_search("vh1:one.example"), 0);
    EXPECT_EQ(cdsso_keytab_search("vh1:two.example"), 0);
    EXPECT_EQ(cdsso_keytab_search("one.example"), 1);
    // The files are gone: a call that read them would fail and report.
    unlink(a.c_str());
    unlink(b.c_str());
    messages().clear();
    EXPECT_EQ(configure(file, nullptr, "vh1", 0), 0);
    EXPECT_TRUE(messages().codes().empty());
}

TEST_F(CdssoKeytabConfigure, MissingFileIsReportedAndOnlyTheLastDecides) {
    const std::string good = keyFile("good.key");
    const std::string missing = dir_.path() + "/missing.key";
    const std::string lastBad = config("[cdsso-peers]\na.example = " + good + "\nb.example = " + missing + "\n");
    EXPECT_EQ(configure(lastBad, nullptr, nullptr, 0), CDSSO_KEYFILE_FAILED);
    EXPECT_EQ(cdsso_keytab_search("a.example"), 0);
    EXPECT_EQ(cdsso_keytab_search("b.example"), 1);
    EXPECT_EQ(messages().textOf(QNFWA1986W), "QNFWA1986W   Error reading key file " + missing);

    cdsso_keytab_remove_all();
    const std::string firstBad = config("[cdsso-peers]\nb.example = " + missing + "\na.example = " + good + "\n");
    EXPECT_EQ(configure(firstBad, nullptr, nullptr, 0), 0);
    EXPECT_EQ(cdsso_keytab_search("a.example"), 0);
}

struct NoKeysCase {
    const char* name;
    const char* stanzaText;
    int community;
    unsigned long message;
    const char* stanza;
};

void PrintTo(const NoKeysCase& c, std::ostream* os) { *os << c.name; }

class CdssoKeytabNoKeys : public CdssoKeytabConfigure, public ::testing::WithParamInterface<NoKeysCase> {};

TEST_P(CdssoKeytabNoKeys, GivesTwoWithTheMessageOfItsKind) {
    const NoKeysCase& c = GetParam();
    const std::string file = config(c.stanzaText);
    EXPECT_EQ(configure(file, nullptr, nullptr, c.community), CDSSO_BAD_ARGUMENT);
    const std::string text = messages().textOf(c.message);
    EXPECT_NE(text.find(std::string("'") + c.stanza + "'"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CdssoKeytabNoKeys,
    ::testing::Values(NoKeysCase{"EmptyPeers", "[cdsso-peers]\n", 0, QNFWA2072E, "cdsso-peers"},
                      NoKeysCase{"EmptyCommunity", "[e-community-domain-keys]\n", 1, QNFWA2073E,
                                 "e-community-domain-keys"},
                      NoKeysCase{"MissingStanza", "[other]\n", 0, QNFWA2072E, "cdsso-peers"},
                      NoKeysCase{"EveryFileMissing", "[cdsso-peers]\nx = /nonexistent/x.key\n", 0, QNFWA2072E,
                                 "cdsso-peers"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
