// The TLS toolkit against a real TLS server on 127.0.0.1: key databases,
// peer verification, client certificates by label, session resumption, the
// I/O callbacks and the settings it refuses.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "kvtest/planted_links.h"
#include "tlk/tlk.h"
#include "tlk/tlk_keydb_file.h"
#include "tls_test_pki.h"
#include "tls_test_server.h"

namespace {

using tlstest::KeyPair;

constexpr const char* kPassword = "db-secret";

class TlsToolkitTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_ = new KeyPair(tlstest::make_cert({{"O", "Kv Test"}, {"CN", "Test CA"}}, nullptr, true, 1));
        otherCa_ = new KeyPair(tlstest::make_cert({{"O", "Elsewhere"}, {"CN", "Other CA"}}, nullptr, true, 2));
        server_ = new KeyPair(tlstest::make_cert({{"O", "Kv Test"}, {"CN", "backend.test"}}, ca_, false, 3));
        client1_ = new KeyPair(tlstest::make_cert({{"O", "Kv Test"}, {"CN", "client one"}}, ca_, false, 4));
        client2_ = new KeyPair(tlstest::make_cert({{"O", "Kv Test"}, {"CN", "client two"}}, ca_, false, 5));
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete otherCa_;
        delete server_;
        delete client1_;
        delete client2_;
    }

    void SetUp() override {
        char pattern[] = "/tmp/tls_toolkit_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        db_ = dir_ + "/keys.p12";
        tlstest::write_key_database(db_, kPassword, {{"client1", client1_}, {"client2", client2_}}, {ca_});
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        (void)std::system(command.c_str());
    }

    // An initialised environment over `db` with the password.
    tlk_env_handle environment(const std::string& db, int* rc = nullptr) {
        tlk_env_handle env = nullptr;
        EXPECT_EQ(tlk_environment_open(&env), TLK_OK);
        if (!db.empty()) {
            EXPECT_EQ(tlk_attribute_set_buffer(env, TLK_KEYRING_FILE, db.c_str(), 0), TLK_OK);
            EXPECT_EQ(tlk_attribute_set_buffer(env, TLK_KEYRING_PW, kPassword, 0), TLK_OK);
        }
        int result = tlk_environment_init(env);
        if (rc != nullptr)
            *rc = result;
        else
            EXPECT_EQ(result, TLK_OK) << tlk_strerror(result);
        return env;
    }

    // Opens a secure socket to the server and runs the handshake.
    int handshake(tlk_env_handle env, tlstest::TlsServer& server, tlk_soc_handle* soc,
                  const char* label = nullptr, const std::string* sessionValue = nullptr) {
        fd_ = server.connectClient();
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(tlk_secure_soc_open(env, soc), TLK_OK);
        if (label != nullptr) {
            EXPECT_EQ(tlk_attribute_set_buffer(*soc, TLK_KEYRING_LABEL, label, 0), TLK_OK);
        }
        if (sessionValue != nullptr) {
            EXPECT_EQ(tlk_attribute_set_buffer(*soc, TLK_SESSION_VALUE, sessionValue->data(),
                                               static_cast<int>(sessionValue->size())),
                      TLK_OK);
        }
        EXPECT_EQ(tlk_attribute_set_numeric_value(*soc, TLK_FD, fd_), TLK_OK);
        return tlk_secure_soc_init(*soc);
    }

    // Sends a line and returns the whole answer up to the end of data.
    static std::string exchange(tlk_soc_handle soc, const std::string& line) {
        std::string out = line + "\n";
        int taken = 0;
        EXPECT_EQ(tlk_secure_soc_write(soc, out.data(), static_cast<int>(out.size()), &taken), TLK_OK);
        EXPECT_EQ(taken, static_cast<int>(out.size()));
        std::string answer;
        char buffer[512];
        for (;;) {
            int got = 0;
            int rc = tlk_secure_soc_read(soc, buffer, sizeof buffer, &got);
            if (rc == TLK_ERR_EOF) break;
            EXPECT_EQ(rc, TLK_OK) << tlk_strerror(rc);
            if (rc != TLK_OK) break;
            answer.append(buffer, static_cast<size_t>(got));
        }
        return answer;
    }

    void closeAll(tlk_soc_handle* soc) {
        if (*soc != nullptr) {
            EXPECT_EQ(tlk_secure_soc_close(soc), TLK_OK);
        }
        EXPECT_EQ(*soc, nullptr);
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    static KeyPair* ca_;
    static KeyPair* otherCa_;
    static KeyPair* server_;
    static KeyPair* client1_;
    static KeyPair* client2_;
    std::string dir_;
    std::string db_;
    int fd_ = -1;
};

KeyPair* TlsToolkitTest::ca_ = nullptr;
KeyPair* TlsToolkitTest::otherCa_ = nullptr;
KeyPair* TlsToolkitTest::server_ = nullptr;
KeyPair* TlsToolkitTest::client1_ = nullptr;
KeyPair* TlsToolkitTest::client2_ = nullptr;

TEST_F(TlsToolkitTest, HandshakeWithTrustedServerMovesDataAndShowsTheServerSubject) {
    tlstest::TlsServer server({server_, nullptr});
    tlk_env_handle env = environment(db_);
    tlk_soc_handle soc = nullptr;
    ASSERT_EQ(handshake(env, server, &soc), TLK_OK);

    const tlk_cert_element* elements = nullptr;
    int count = 0;
    ASSERT_EQ(tlk_attribute_get_cert_info(soc, TLK_PARTNER_CERT_INFO, &elements, &count), TLK_OK);
    std::string subject;
    for (int i = 0; i < count; ++i)
        if (elements[i].id == TLK_CERT_SUBJECT_DN) subject = elements[i].text;
    EXPECT_EQ(subject, "CN=backend.test,O=Kv Test");

    const char* protocol = nullptr;
    int length = 0;
    ASSERT_EQ(tlk_attribute_get_buffer(soc, TLK_CONNECT_PROTOCOL, &protocol, &length), TLK_OK);
    EXPECT_EQ(std::string(protocol), "TLSv1.3");
    EXPECT_EQ(exchange(soc, "hello"), "subject=;reused=0;line=hello\n");
    // After the end of data the connection stays at its end.
    char c;
    int got = 1;
    EXPECT_EQ(tlk_secure_soc_read(soc, &c, 1, &got), TLK_ERR_EOF);
    EXPECT_EQ(got, 0);
    closeAll(&soc);
    tlk_environment_close(&env);
}

// The server's chain is verified against the key database's signers and
// nothing else: not the system's store, and not without a key database.
TEST_F(TlsToolkitTest, ServerNotSignedByATrustedSignerIsRejected) {
    tlstest::TlsServer server({server_, nullptr});
    std::string otherDb = dir_ + "/other.p12";
    tlstest::write_key_database(otherDb, kPassword, {{"client1", client1_}}, {otherCa_});
    for (const std::string& db : {otherDb, std::string()}) {
        SCOPED_TRACE(db.empty() ? "no key database" : "other signer");
        tlk_env_handle env = environment(db);
        tlk_soc_handle soc = nullptr;
        EXPECT_EQ(handshake(env, server, &soc), TLK_ERR_BAD_CERTIFICATE);
        int got = 0;
        char c;
        EXPECT_EQ(tlk_secure_soc_read(soc, &c, 1, &got), TLK_ERR_CLOSED);
        closeAll(&soc);
        tlk_environment_close(&env);
    }
}

TEST_F(TlsToolkitTest, ClientCertificateOfTheLabelIsPresented) {
    tlstest::TlsServer server({server_, ca_});
    tlk_env_handle env = environment(db_);
    struct Case {
        const char* label;
        const char* seen;
    } cases[] = {{"client1", "/O=Kv Test/CN=client one"}, {"client2", "/O=Kv Test/CN=client two"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        tlk_soc_handle soc = nullptr;
        ASSERT_EQ(handshake(env, server, &soc, c.label), TLK_OK);
        EXPECT_EQ(exchange(soc, "x"), std::string("subject=") + c.seen + ";reused=0;line=x\n");
        closeAll(&soc);
    }
    // Without a label the server that insists on a certificate refuses.
    tlk_soc_handle soc = nullptr;
    int rc = handshake(env, server, &soc);
    if (rc == TLK_OK) {
        // TLS 1.3 reports the refusal on the first read.
        std::string out = "x\n";
        int taken = 0;
        tlk_secure_soc_write(soc, out.data(), 2, &taken);
        char buffer[64];
        int got = 0;
        rc = tlk_secure_soc_read(soc, buffer, sizeof buffer, &got);
    }
    EXPECT_NE(rc, TLK_OK);
    closeAll(&soc);
    EXPECT_EQ(server.handshakes(), 2);
    tlk_environment_close(&env);
}

// An OpenSSL client context configured from an environment trusts the key
// database's signers only, presents the label's certificate and, with a list
// of accepted subjects, refuses a server whose subject is not on it.
TEST_F(TlsToolkitTest, ClientContextFromTheEnvironment) {
    tlstest::TlsServer server({server_, ca_});
    std::string otherDb = dir_ + "/other.p12";
    tlstest::write_key_database(otherDb, kPassword, {{"client1", client1_}}, {otherCa_});
    const char* const matching[] = {"CN=somebody else", "CN=backend.test,O=Kv Test", nullptr};
    const char* const notMatching[] = {"CN=backend.test", nullptr};
    struct Case {
        const char* what;
        const std::string* db;
        const char* const* subjects;
        bool connects;
    } cases[] = {
        {"trusted signer, no list", &db_, nullptr, true},
        {"trusted signer, subject on the list", &db_, matching, true},
        {"trusted signer, subject not on the list", &db_, notMatching, false},
        {"signer of another CA", &otherDb, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tlk_env_handle env = nullptr;
        ASSERT_EQ(tlk_environment_open(&env), TLK_OK);
        ASSERT_EQ(tlk_attribute_set_buffer(env, TLK_KEYRING_FILE, c.db->c_str(), 0), TLK_OK);
        ASSERT_EQ(tlk_attribute_set_buffer(env, TLK_KEYRING_PW, kPassword, 0), TLK_OK);
        ASSERT_EQ(tlk_attribute_set_buffer(env, TLK_KEYRING_LABEL, "client1", 0), TLK_OK);
        ASSERT_EQ(tlk_environment_init(env), TLK_OK);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        // What a transport may have loaded before is replaced.
        SSL_CTX_set_default_verify_paths(ctx);
        ASSERT_EQ(tlk_environment_configure_client_context(env, ctx, c.subjects), TLK_OK);
        SSL* ssl = SSL_new(ctx);
        const int fd = server.connectClient();
        SSL_set_fd(ssl, fd);
        const bool connected = SSL_connect(ssl) == 1;
        EXPECT_EQ(connected, c.connects);
        if (connected) {
            const std::string line = "x\n";
            SSL_write(ssl, line.data(), static_cast<int>(line.size()));
            char buffer[256] = {};
            const int n = SSL_read(ssl, buffer, sizeof buffer - 1);
            EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
                      "subject=/O=Kv Test/CN=client one;reused=0;line=x\n");
        }
        ERR_clear_error();
        SSL_free(ssl);
        close(fd);
        SSL_CTX_free(ctx);
        tlk_environment_close(&env);
    }
    // Only an initialised client environment configures a context.
    tlk_env_handle env = nullptr;
    ASSERT_EQ(tlk_environment_open(&env), TLK_OK);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    EXPECT_EQ(tlk_environment_configure_client_context(env, ctx, nullptr), TLK_ERR_BAD_STATE);
    EXPECT_EQ(tlk_environment_configure_client_context(nullptr, ctx, nullptr), TLK_ERR_BAD_HANDLE);
    SSL_CTX_free(ctx);
    tlk_environment_close(&env);
}

TEST_F(TlsToolkitTest, LabelsAreLookedUpInTheKeyDatabase) {
    tlk_env_handle env = environment(db_);
    const unsigned char* der = nullptr;
    int length = 0;
    ASSERT_EQ(tlk_get_cert_by_label(env, "client2", &der, &length), TLK_OK);
    const unsigned char* cursor = der;
    X509* cert = d2i_X509(nullptr, &cursor, length);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_cmp(cert, client2_->cert), 0);
    X509_free(cert);
    EXPECT_EQ(tlk_get_cert_by_label(env, "missing", nullptr, nullptr), TLK_ERR_LABEL_NOT_FOUND);
    // A trusted signer has no label of its own.
    EXPECT_EQ(tlk_get_cert_by_label(env, "Test CA", nullptr, nullptr), TLK_ERR_LABEL_NOT_FOUND);

    tlk_soc_handle soc = nullptr;
    ASSERT_EQ(tlk_secure_soc_open(env, &soc), TLK_OK);
    EXPECT_EQ(tlk_attribute_set_buffer(soc, TLK_KEYRING_LABEL, "missing", 0), TLK_ERR_LABEL_NOT_FOUND);
    tlk_secure_soc_close(&soc);
    tlk_environment_close(&env);

    // An environment whose own label is missing does not initialise.
    ASSERT_EQ(tlk_environment_open(&env), TLK_OK);
    tlk_attribute_set_buffer(env, TLK_KEYRING_FILE, db_.c_str(), 0);
    tlk_attribute_set_buffer(env, TLK_KEYRING_PW, kPassword, 0);
    tlk_attribute_set_buffer(env, TLK_KEYRING_LABEL, "missing", 0);
    EXPECT_EQ(tlk_environment_init(env), TLK_ERR_LABEL_NOT_FOUND);
    tlk_environment_close(&env);
}

TEST_F(TlsToolkitTest, KeyDatabasePasswordAndStashFile) {
    auto writeStash = [&](const std::string& name, const std::string& text, mode_t mode) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return path;
    };
    struct Case {
        const char* what;
        std::string password;  // "-" for none
        std::string stash;     // empty for none
        std::string file;
        int expected;
    } cases[] = {
        {"password", kPassword, "", db_, TLK_OK},
        {"wrong password", "nope", "", db_, TLK_ERR_KEYRING_PASSWORD},
        {"stash 0600 with newline", "-", writeStash("good.sth", std::string(kPassword) + "\n", 0600), db_, TLK_OK},
        {"stash readable by others", "-", writeStash("open.sth", kPassword, 0644), db_, TLK_ERR_STASH_UNSAFE},
        {"stash missing", "-", dir_ + "/none.sth", db_, TLK_ERR_STASH_OPEN},
        {"neither", "-", "", db_, TLK_ERR_NO_PASSWORD},
        {"database missing", kPassword, "", dir_ + "/none.p12", TLK_ERR_KEYRING_OPEN},
        {"not a database", kPassword, "", writeStash("junk.p12", "junk", 0600), TLK_ERR_KEYRING_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tlk_env_handle env = nullptr;
        ASSERT_EQ(tlk_environment_open(&env), TLK_OK);
        tlk_attribute_set_buffer(env, TLK_KEYRING_FILE, c.file.c_str(), 0);
        if (c.password != "-") tlk_attribute_set_buffer(env, TLK_KEYRING_PW, c.password.c_str(), 0);
        if (!c.stash.empty()) tlk_attribute_set_buffer(env, TLK_KEYRING_STASH_FILE, c.stash.c_str(), 0);
        EXPECT_EQ(tlk_environment_init(env), c.expected);
        tlk_environment_close(&env);
    }
}

// A key database is written as root (by the configuration programs) into
// a directory a daemon's account owns: a link or a second name the account
// planted at the database's name or at a name beside it, or a link in
// place of the directory, is never written through; the name then holds a
// database of its own.
TEST_F(TlsToolkitTest, AKeyDatabaseIsNeverWrittenThroughALinkTheDirectorysAccountPlanted) {
    kvtest::PlantedLinks links;
    if (!links.ready()) GTEST_SKIP() << links.why();
    const std::string account = dir_ + "/var", keytab = account + "/keytab";
    links.own(dir_);
    links.own(account);
    links.own(keytab);
    for (const char* name : {"server.kdb", "server.kdb.new"}) {
        for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
            SCOPED_TRACE(std::string(name) + ", " + planting.name);
            links.plant(planting.how, keytab, name);
            const int written = tlk_keydb::write(keytab + "/server.kdb", kPassword, {});
            EXPECT_EQ(written == TLK_OK, planting.how != kvtest::Planting::directoryLink);
            EXPECT_EQ(links.victimChanged(), "");
            links.clear(planting.how, keytab, name);
            std::remove((keytab + "/server.kdb").c_str());
        }
    }
}

TEST_F(TlsToolkitTest, SessionValueResumesTheSessionOnTheNextConnection) {
    for (int maxVersion : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(maxVersion == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
        tlstest::TlsServer server({server_, nullptr, 0, maxVersion});
        tlk_env_handle env = environment(db_);
        tlk_soc_handle soc = nullptr;
        ASSERT_EQ(handshake(env, server, &soc), TLK_OK);
        const char* value = nullptr;
        int length = 0;
        ASSERT_EQ(tlk_attribute_get_buffer(soc, TLK_SESSION_VALUE, &value, &length), TLK_OK);
        ASSERT_EQ(length, 16);
        const std::string saved(value, 16);
        int first = 0;
        ASSERT_EQ(tlk_attribute_get_enum(soc, TLK_SESSION_ID_FIRST_USE, &first), TLK_OK);
        EXPECT_EQ(first, TLK_SESSION_ID_FIRST);
        EXPECT_EQ(exchange(soc, "one"), "subject=;reused=0;line=one\n");
        closeAll(&soc);

        ASSERT_EQ(handshake(env, server, &soc, nullptr, &saved), TLK_OK);
        ASSERT_EQ(tlk_attribute_get_enum(soc, TLK_SESSION_ID_FIRST_USE, &first), TLK_OK);
        EXPECT_EQ(first, TLK_SESSION_ID_RESUMED);
        EXPECT_EQ(exchange(soc, "two"), "subject=;reused=1;line=two\n");
        closeAll(&soc);

        // A connection that does not offer the value starts afresh.
        ASSERT_EQ(handshake(env, server, &soc), TLK_OK);
        EXPECT_EQ(exchange(soc, "three"), "subject=;reused=0;line=three\n");
        closeAll(&soc);
        tlk_environment_close(&env);
    }
}

// Protocols older than TLS 1.2 are never offered, whatever is asked.
TEST_F(TlsToolkitTest, ProtocolAttributes) {
    struct Case {
        const char* what;
        int serverMin, serverMax;
        bool tls12On, tls1On;
        int expected;
        const char* protocol;
    } cases[] = {
        {"TLS 1.2 server", 0, TLS1_2_VERSION, true, false, TLK_OK, "TLSv1.2"},
        {"TLS 1.2 switched off", 0, TLS1_2_VERSION, false, false, TLK_ERR_HANDSHAKE, nullptr},
        {"TLS 1.3 with 1.2 off", 0, 0, false, false, TLK_OK, "TLSv1.3"},
        {"TLS 1.0 server, TLS 1.0 asked for", TLS1_VERSION, TLS1_VERSION, true, true, TLK_ERR_HANDSHAKE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tlstest::TlsServer server({server_, nullptr, c.serverMin, c.serverMax});
        tlk_env_handle env = nullptr;
        ASSERT_EQ(tlk_environment_open(&env), TLK_OK);
        tlk_attribute_set_buffer(env, TLK_KEYRING_FILE, db_.c_str(), 0);
        tlk_attribute_set_buffer(env, TLK_KEYRING_PW, kPassword, 0);
        EXPECT_EQ(tlk_attribute_set_enum(env, TLK_PROTOCOL_TLSV12, c.tls12On ? 1 : 0), TLK_OK);
        EXPECT_EQ(tlk_attribute_set_enum(env, TLK_PROTOCOL_TLSV1,
                                         c.tls1On ? TLK_PROTOCOL_TLSV1_ON : TLK_PROTOCOL_TLSV1_OFF),
                  TLK_OK);
        ASSERT_EQ(tlk_environment_init(env), TLK_OK);
        tlk_soc_handle soc = nullptr;
        EXPECT_EQ(handshake(env, server, &soc), c.expected);
        if (c.protocol != nullptr) {
            const char* protocol = nullptr;
            int length = 0;
            ASSERT_EQ(tlk_attribute_get_buffer(soc, TLK_CONNECT_PROTOCOL, &protocol, &length), TLK_OK);
            EXPECT_EQ(std::string(protocol), c.protocol);
        }
        closeAll(&soc);
        tlk_environment_close(&env);
    }
}

// What the toolkit cannot honour is refused when it is set, with a text
// that names it.
TEST_F(TlsToolkitTest, SettingsWithoutSupportAreRefused) {
    struct Case {
        const char* what;
        bool buffer;
        int id;
        int value;
        int expected;
    } cases[] = {
        {"CRL LDAP server", true, TLK_LDAP_SERVER, 0, TLK_ERR_UNSUPPORTED_LDAP_CRL},
        {"CRL LDAP port", false, TLK_LDAP_SERVER_PORT, 389, TLK_ERR_UNSUPPORTED_LDAP_CRL},
        {"PKCS#11 driver", true, TLK_PKCS11_DRIVER_PATH, 0, TLK_ERR_UNSUPPORTED_PKCS11},
        {"PKCS#11 accelerator mode", false, TLK_PKCS11_ACCELERATOR_MODE, 549, TLK_ERR_UNSUPPORTED_PKCS11},
        {"OCSP on", false, TLK_OCSP_ENABLE, 1, TLK_OK},
        {"OCSP URL", true, TLK_OCSP_URL, 0, TLK_OK},
        {"OCSP signing algorithm", false, TLK_OCSP_REQUEST_SIGALG, 3, TLK_ERR_BAD_VALUE},
        {"FIPS mode processing", false, TLK_SSL_FIPS_MODE_PROCESSING, 573, TLK_ERR_FIPS_UNAVAILABLE},
        {"FIPS mode processing off", false, TLK_SSL_FIPS_MODE_PROCESSING, TLK_FIPS_MODE_OFF, TLK_OK},
        // TLS 1.0 is never offered, so its CBC protection has nothing to do.
        {"CBC protection by one-byte fragments", false, TLK_TLS_CBCPROTECTION_METHOD,
         TLK_TLS_CBCPROTECTION_METHOD_ONEBYTEFRAGMENT, TLK_OK},
        {"CBC protection of no known kind", false, TLK_TLS_CBCPROTECTION_METHOD, 9, TLK_ERR_BAD_VALUE},
        {"server name without a label", true, TLK_SSL_EXTN_SERVERNAME_LIST, 0, TLK_ERR_BAD_VALUE},
        {"base crypto library", false, TLK_BASE_CRYPTO_LIBRARY, 3, TLK_ERR_UNSUPPORTED_CRYPTO_LIBRARY},
        {"unknown attribute", false, 9999, 1, TLK_ERR_UNKNOWN_ATTRIBUTE},
        {"bad protocol value", false, TLK_PROTOCOL_SSLV3, 7, TLK_ERR_BAD_VALUE},
        // Accepted: switching off accelerators that do not exist, CRL cache sizes.
        {"nCipher off", false, TLK_ACCELERATOR_NCIPHER_NF, 533, TLK_OK},
        {"Rainbow off", false, TLK_ACCELERATOR_RAINBOW_CS, 531, TLK_OK},
        {"CRL cache lifetime", false, TLK_CRL_CACHE_ENTRY_LIFETIME, 60, TLK_OK},
        {"base crypto library unset", false, TLK_BASE_CRYPTO_LIBRARY, 548, TLK_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tlk_env_handle env = nullptr;
        ASSERT_EQ(tlk_environment_open(&env), TLK_OK);
        int rc = c.buffer ? tlk_attribute_set_buffer(env, c.id, "x", 0)
                          : tlk_attribute_set_enum(env, c.id, c.value);
        EXPECT_EQ(rc, c.expected) << tlk_strerror(rc);
        tlk_environment_close(&env);
    }
    EXPECT_NE(std::string(tlk_strerror(TLK_ERR_UNSUPPORTED_PKCS11)).find("PKCS#11"), std::string::npos);

    tlk_env_handle env = nullptr;
    ASSERT_EQ(tlk_environment_open(&env), TLK_OK);
    ASSERT_EQ(tlk_attribute_set_enum(env, TLK_SESSION_TYPE, TLK_SESSION_TYPE_SERVER), TLK_OK);
    // A server needs a key database to take its certificate from.
    EXPECT_EQ(tlk_environment_init(env), TLK_ERR_KEYRING_OPEN);
    tlk_environment_close(&env);
}

struct CallbackLog {
    int reads = 0;
    int writes = 0;
    int options = 0;
    std::string userData;
    bool failReads = false;
};
CallbackLog* callbackLog = nullptr;

int loggingRead(int fd, void* buffer, int length, char* user) {
    ++callbackLog->reads;
    callbackLog->userData.assign(user, 4);
    if (callbackLog->failReads) {
        errno = ECONNRESET;
        return -1;
    }
    return static_cast<int>(recv(fd, buffer, static_cast<size_t>(length), 0));
}
int loggingWrite(int fd, void* buffer, int length, char*) {
    ++callbackLog->writes;
    return static_cast<int>(send(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL));
}
int loggingOptions(int, int option) {
    if (option == TLK_SOCOPT_NODELAY) ++callbackLog->options;
    return 0;
}

TEST_F(TlsToolkitTest, AllBytesGoThroughTheRegisteredCallbacksWithTheUserData) {
    CallbackLog log;
    callbackLog = &log;
    tlstest::TlsServer server({server_, nullptr});
    tlk_env_handle env = environment(db_);
    tlk_soc_handle soc = nullptr;
    fd_ = server.connectClient();
    ASSERT_EQ(tlk_secure_soc_open(env, &soc), TLK_OK);
    tlk_io_callbacks table{loggingRead, loggingWrite, nullptr, loggingOptions, nullptr, nullptr};
    ASSERT_EQ(tlk_attribute_set_callback(soc, TLK_IO_CALLBACK, &table), TLK_OK);
    const char user[4] = {'a', 'b', 'c', 'd'};
    ASSERT_EQ(tlk_attribute_set_buffer(soc, TLK_USER_DATA, user, 4), TLK_OK);
    ASSERT_EQ(tlk_attribute_set_numeric_value(soc, TLK_FD, fd_), TLK_OK);
    ASSERT_EQ(tlk_secure_soc_init(soc), TLK_OK);
    EXPECT_EQ(log.options, 1);
    EXPECT_GT(log.reads, 0);
    EXPECT_GT(log.writes, 0);
    EXPECT_EQ(log.userData, "abcd");

    // A failing read callback (a time-out, say) breaks the connection for good.
    log.failReads = true;
    std::string line = "x\n";
    int taken = 0;
    ASSERT_EQ(tlk_secure_soc_write(soc, line.data(), 2, &taken), TLK_OK);
    char buffer[64];
    int got = 0;
    EXPECT_EQ(tlk_secure_soc_read(soc, buffer, sizeof buffer, &got), TLK_ERR_IO);
    EXPECT_EQ(tlk_secure_soc_read(soc, buffer, sizeof buffer, &got), TLK_ERR_CLOSED);
    EXPECT_EQ(tlk_secure_soc_write(soc, line.data(), 2, &taken), TLK_ERR_CLOSED);
    closeAll(&soc);
    tlk_environment_close(&env);
    callbackLog = nullptr;
}

TEST_F(TlsToolkitTest, HandleMisuseIsRefused) {
    tlk_env_handle env = nullptr;
    ASSERT_EQ(tlk_environment_open(&env), TLK_OK);
    tlk_soc_handle soc = nullptr;
    EXPECT_EQ(tlk_secure_soc_open(env, &soc), TLK_ERR_BAD_STATE);  // not initialised
    ASSERT_EQ(tlk_environment_init(env), TLK_OK);
    EXPECT_EQ(tlk_attribute_set_buffer(env, TLK_KEYRING_FILE, "x", 0), TLK_ERR_BAD_STATE);
    ASSERT_EQ(tlk_secure_soc_open(env, &soc), TLK_OK);
    EXPECT_EQ(tlk_secure_soc_init(soc), TLK_ERR_BAD_STATE);  // no socket given
    EXPECT_EQ(tlk_attribute_set_buffer(soc, TLK_SESSION_VALUE, "short", 0), TLK_ERR_BAD_VALUE);
    EXPECT_EQ(tlk_secure_soc_close(&env), TLK_ERR_BAD_HANDLE);
    EXPECT_EQ(tlk_environment_close(&soc), TLK_ERR_BAD_HANDLE);
    EXPECT_EQ(tlk_secure_soc_close(&soc), TLK_OK);
    EXPECT_EQ(tlk_environment_close(&env), TLK_OK);
    const char* text = nullptr;
    int length = 0;
    EXPECT_EQ(tlk_attribute_get_buffer(nullptr, TLK_KEYRING_FILE, &text, &length), TLK_ERR_BAD_HANDLE);
}

}  // namespace

namespace {

// NIST SP 800-131A strict mode (477 on) raises a context to at least
// security level 2: a server with a 1024-bit RSA key is refused, which the
// default checks (483 on) of a context left at level 0 accept.
TEST_F(TlsToolkitTest, NistStrictModeRefusesShortServerKeys) {
    KeyPair weak;
    weak.key = EVP_RSA_gen(1024);
    weak.cert = X509_new();
    ASSERT_NE(weak.key, nullptr);
    X509_set_version(weak.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(weak.cert), 77);
    X509_gmtime_adj(X509_getm_notBefore(weak.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(weak.cert), 86400L);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(weak.cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("backend.test"), -1, -1, 0);
    X509_set_issuer_name(weak.cert, X509_get_subject_name(ca_->cert));
    X509_set_pubkey(weak.cert, weak.key);
    ASSERT_GT(X509_sign(weak.cert, ca_->key, EVP_sha256()), 0);
    tlstest::ServerOptions options{&weak, nullptr, TLS1_VERSION, 0, false, false};
    tlstest::TlsServer server(options);
    struct Case {
        int attribute;
        bool connects;
    } cases[] = {{TLK_NIST_COMPLIANCE_DEFAULT, true}, {TLK_NIST_SP800_131A_STRICT, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        tlk_env_handle env = nullptr;
        ASSERT_EQ(tlk_environment_open(&env), TLK_OK);
        ASSERT_EQ(tlk_attribute_set_buffer(env, TLK_KEYRING_FILE, db_.c_str(), 0), TLK_OK);
        ASSERT_EQ(tlk_attribute_set_buffer(env, TLK_KEYRING_PW, kPassword, 0), TLK_OK);
        ASSERT_EQ(tlk_attribute_set_buffer(env, TLK_KEYRING_LABEL, "client1", 0), TLK_OK);
        ASSERT_EQ(tlk_attribute_set_enum(env, c.attribute, TLK_PROTOCOL_ON), TLK_OK);
        ASSERT_EQ(tlk_environment_init(env), TLK_OK);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_security_level(ctx, 0);
        ASSERT_EQ(tlk_environment_configure_client_context(env, ctx, nullptr), TLK_OK);
        SSL* ssl = SSL_new(ctx);
        const int fd = server.connectClient();
        SSL_set_fd(ssl, fd);
        EXPECT_EQ(SSL_connect(ssl) == 1, c.connects);
        ERR_clear_error();
        SSL_free(ssl);
        close(fd);
        SSL_CTX_free(ctx);
        tlk_environment_close(&env);
    }
    tlk_env_handle env = nullptr;
    ASSERT_EQ(tlk_environment_open(&env), TLK_OK);
    EXPECT_EQ(tlk_attribute_set_enum(env, TLK_NIST_SP800_131A_STRICT, 7), TLK_ERR_BAD_VALUE);
    tlk_environment_close(&env);
}

}  // namespace
