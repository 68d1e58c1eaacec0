// Tasks between hosts: a server's TLS task port on 127.0.0.3 and clients
// on 127.0.0.2 with certificates a test CA issued (and some it did not),
// the server list of a stanza store naming each server's host, port and
// certificate subject, and the task channel's frames inside.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "kv/ytadmin_channel.h"
#include "kv/ytadmin_task_server.h"
#include "kv/ytadmin_tls_channel.h"
#include "tlk/tlk_keydb_file.h"
#include "ytadmin.h"

namespace {

using ytchannel::Answer;
using ytchannel::Request;
using ytchannel::TlsIdentity;

// A CA and the certificates it issues, made with libcrypto so that a test
// can make one that expired an hour ago.
class Pki {
public:
    struct Cert {
        X509* cert = nullptr;
        EVP_PKEY* key = nullptr;
    };
    explicit Pki(const std::string& name) { ca_ = issue("CN=" + name + " CA,O=Kv Test", nullptr, 0, 2 * 86400, true); }
    ~Pki() {
        for (Cert& c : made_) {
            X509_free(c.cert);
            EVP_PKEY_free(c.key);
        }
    }
    const Cert& ca() const { return ca_; }
    Cert issue(const std::string& subject, const Cert* issuer, long from, long to, bool isCa = false) {
        Cert c;
        c.key = EVP_EC_gen("P-256");
        c.cert = X509_new();
        X509_set_version(c.cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c.cert), static_cast<long>(++serial_));
        X509_gmtime_adj(X509_getm_notBefore(c.cert), from);
        X509_gmtime_adj(X509_getm_notAfter(c.cert), to);
        X509_NAME* name = X509_NAME_new();
        // "CN=a,O=b": the RDNs in the order RFC 2253 prints them, reversed.
        std::vector<std::pair<std::string, std::string>> parts;
        size_t at = 0;
        while (at < subject.size()) {
            const size_t comma = std::min(subject.find(',', at), subject.size());
            const std::string part = subject.substr(at, comma - at);
            parts.emplace_back(part.substr(0, part.find('=')), part.substr(part.find('=') + 1));
            at = comma + 1;
        }
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            X509_NAME_add_entry_by_txt(name, it->first.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(it->second.c_str()), -1, -1, 0);
        X509_set_subject_name(c.cert, name);
        X509_set_issuer_name(c.cert, issuer != nullptr ? X509_get_subject_name(issuer->cert) : name);
        X509_NAME_free(name);
        X509_set_pubkey(c.cert, c.key);
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer != nullptr ? issuer->cert : c.cert, c.cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "CA:FALSE");
        X509_add_ext(c.cert, ext, -1);
        X509_EXTENSION_free(ext);
        X509_sign(c.cert, issuer != nullptr ? issuer->key : c.key, EVP_sha256());
        made_.push_back(c);
        return c;
    }
    // A key database holding the certificate (under the label) and the
    // signers, with its stash file.
    static TlsIdentity database(const std::string& dir, const std::string& label, const Cert& mine,
                                const std::vector<const Cert*>& signers) {
        TlsIdentity id{dir + "/" + label + ".p12", dir + "/" + label + ".sth", label};
        std::vector<tlk_keydb::Entry> entries;
        entries.push_back({label, X509_dup(mine.cert), nullptr});
        EVP_PKEY_up_ref(mine.key);
        entries.back().key = mine.key;
        for (const Cert* s : signers) entries.push_back({"", X509_dup(s->cert), nullptr});
        const std::string password = "kdb-" + label;
        EXPECT_EQ(tlk_keydb::write(id.keyDatabase, password, entries), 0);
        tlk_keydb::release(&entries);
        std::ofstream(id.stashFile) << password;
        ::chmod(id.stashFile.c_str(), 0600);
        return id;
    }
    static std::string subject(const Cert& c) {
        BIO* bio = BIO_new(BIO_s_mem());
        X509_NAME_print_ex(bio, X509_get_subject_name(c.cert), 0, XN_FLAG_RFC2253);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        std::string out(data, static_cast<size_t>(n));
        BIO_free(bio);
        return out;
    }

private:
    Cert ca_;
    std::vector<Cert> made_;
    unsigned serial_ = 0;
};

class TasksAcrossHosts : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kvtls-tasks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        store_ = dir_ + "/store";
        ASSERT_EQ(::mkdir(store_.c_str(), 0700), 0);
        // A store with users.conf only: the server list lives beside it.
        std::ofstream(store_ + "/users.conf") << "";
        web1_ = pki_.issue("CN=web1,O=Kv Test", &pki_.ca(), 0, 86400);
        web2_ = pki_.issue("CN=web2,O=Kv Test", &pki_.ca(), 0, 86400);
        web2Id_ = Pki::database(dir_, "web2", web2_, {&pki_.ca()});
        web1Id_ = Pki::database(dir_, "web1", web1_, {&pki_.ca()});
        list("web1", "127.0.0.2", 1, Pki::subject(web1_));
        startServer({});
    }
    // web2's task port on 127.0.0.3 (again, with other limits), entered
    // in the server list.
    void startServer(const ytchannel::TlsChannelLimits& limits) {
        if (server_ != nullptr) server_->stop();
        server_.reset();
        std::string why;
        server_ = ytchannel::TlsTaskServer::start(
            "web2", "127.0.0.3", 0, web2Id_, store_,
            [this](const Request& r) {
                ++ran_;
                Answer a;
                a.attributes = {{"azn_admin_svc_results", "ran " + r.task + " for " + r.user},
                                {"kx-admin-errcode", "0x0"}};
                return a;
            },
            [this](const std::string& peer, const std::string& reason) {
                std::lock_guard lock(mutex_);
                refusals_.push_back(peer + " " + reason);
            },
            &why, limits);
        ASSERT_NE(server_, nullptr) << why;
        EXPECT_EQ(server_->subject(), "CN=web2,O=Kv Test");
        list("web2", "127.0.0.3", server_->port(), server_->subject());
    }
    // web2 again with these deadlines (and the other limits as shipped),
    // for a test that writes to connections the server may have closed.
    ytchannel::TlsChannelLimits startWithDeadlines(int handshakeSeconds, int requestSeconds) {
        ::signal(SIGPIPE, SIG_IGN);
        ytchannel::TlsChannelLimits limits;
        limits.handshakeSeconds = handshakeSeconds;
        limits.requestSeconds = requestSeconds;
        startServer(limits);
        return limits;
    }
    // A TCP connection to web2's task port, nothing sent yet.
    int connectRaw() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server_->port()));
        inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
    // The TLS client of an identity over a connected socket, its
    // handshake done; null when the server refused it.
    static SSL* handshake(int fd, const TlsIdentity& identity, SSL_CTX** ctxOut) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        std::vector<tlk_keydb::Entry> entries;
        EXPECT_EQ(tlk_keydb::read(identity.keyDatabase, "kdb-" + identity.label, &entries), 0);
        SSL_CTX_use_certificate(ctx, entries[0].cert);
        SSL_CTX_use_PrivateKey(ctx, entries[0].key);
        tlk_keydb::release(&entries);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        *ctxOut = ctx;
        if (SSL_connect(ssl) == 1) return ssl;
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        *ctxOut = nullptr;
        return nullptr;
    }
    // The bytes a TLS client opens with (its ClientHello record).
    static std::string clientHello() {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(ctx);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        EXPECT_LE(SSL_connect(ssl), 0);  // waits for the server's answer
        char* data = nullptr;
        const long n = BIO_get_mem_data(out, &data);
        std::string hello(data, static_cast<size_t>(n));
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        return hello;
    }
    // Whether the server closed the connection, looked at without waiting.
    static bool closedByServer(int fd) {
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    // Waits (generously) for the server to close the connection, reading
    // past what it sent before (a TLS session's tickets).
    static bool serverCloses(int fd) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) < 0 && errno != EINTR) return false;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
        }
        return false;
    }
    void TearDown() override {
        ytadmin_set_task_identity(nullptr, nullptr, nullptr);
        if (server_ != nullptr) server_->stop();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    void list(const std::string& name, const std::string& host, int port, const std::string& subject) {
        kvazn::ServerEntry e;
        e.name = name;
        e.kind = "vortaned";
        e.host = host;
        e.taskPort = port;
        e.certSubject = subject;
        std::string why;
        ASSERT_TRUE(ytchannel::registerServerEntry(store_, e, &why)) << why;
    }
    // "server task web2 <task>" through the administration calls, as
    // policyctl runs it, with the identity given.
    bool task(const TlsIdentity& identity, const std::string& text, std::string* answer, std::string* why) {
        ytadmin_set_task_identity(identity.keyDatabase.c_str(), identity.stashFile.c_str(), identity.label.c_str());
        ytadmin_context* context = nullptr;
        ytadmin_response* response = nullptr;
        EXPECT_EQ(ytadmin_context_createstore(store_.c_str(), "admin", "pw", nullptr, &context, &response), 1);
        ytadmin_free(response);
        response = nullptr;
        unsigned long count = 0;
        char** lines = nullptr;
        const int ok = ytadmin_server_performtask(context, "web2", text.c_str(), nullptr, nullptr, &count, &lines,
                                                  &response);
        if (count > 0) *answer = lines[0];
        for (unsigned long i = 0; i < count; ++i) ytadmin_free(lines[i]);
        ytadmin_free(lines);
        if (const char* m = ytadmin_response_getmessage(response, 0)) *why = m;
        ytadmin_free(response);
        ytadmin_context_delete(context, nullptr);
        ytadmin_free(context);
        return ok == 1;
    }
    std::vector<std::string> refusals() {
        std::lock_guard lock(mutex_);
        return refusals_;
    }
    bool refusalsReach(size_t n) {
        for (int i = 0; i < 3000 && refusals().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return refusals().size() >= n;
    }

    Pki pki_{"Deployment"};
    Pki::Cert web1_, web2_;
    TlsIdentity web1Id_, web2Id_;
    std::string dir_, store_;
    std::unique_ptr<ytchannel::TlsTaskServer> server_;
    std::atomic<int> ran_{0};
    std::mutex mutex_;
    std::vector<std::string> refusals_;
};

TEST_F(TasksAcrossHosts, AListedServersCertificateRunsTheTaskOnAnotherHost) {
    std::string answer, why;
    ASSERT_TRUE(task(web1Id_, "jdb list", &answer, &why)) << why;
    EXPECT_EQ(answer, "ran jdb list for admin");
    EXPECT_EQ(ran_.load(), 1);
    EXPECT_TRUE(refusals().empty());
    // The server list names web2's host and port: the client went there,
    // not to a local socket (there is none).
    std::vector<kvazn::ServerEntry> servers;
    ASSERT_TRUE(ytchannel::readServerEntries(store_, &servers, &why));
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[1].host, "127.0.0.3");
    EXPECT_TRUE(servers[1].socket.empty());
}

TEST_F(TasksAcrossHosts, CertificatesTheServerListDoesNotStandForAreRefusedAndNothingRuns) {
    Pki other("Elsewhere");
    const Pki::Cert foreign = other.issue("CN=web1,O=Kv Test", &other.ca(), 0, 86400);
    const Pki::Cert expired = pki_.issue("CN=web1,O=Kv Test", &pki_.ca(), -7200, -3600);
    const Pki::Cert unlisted = pki_.issue("CN=intruder,O=Kv Test", &pki_.ca(), 0, 86400);
    const struct {
        const char* what;
        TlsIdentity identity;
        const char* reason;
    } cases[] = {
        {"another CA", Pki::database(dir_, "foreign", foreign, {&other.ca(), &pki_.ca()}), "TLS refused"},
        {"expired", Pki::database(dir_, "expired", expired, {&pki_.ca()}), "certificate has expired"},
        {"unlisted subject", Pki::database(dir_, "unlisted", unlisted, {&pki_.ca()}),
         "'CN=intruder,O=Kv Test' is not one of a server in the server list"},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        std::string answer, why;
        EXPECT_FALSE(task(c.identity, "jdb list", &answer, &why)) << c.what;
        ASSERT_TRUE(refusalsReach(++seen)) << c.what;
        const std::string logged = refusals().back();
        EXPECT_EQ(logged.rfind("127.0.0.", 0), 0u) << logged;
        EXPECT_NE(logged.find(c.reason), std::string::npos) << c.what << ": " << logged;
    }
    EXPECT_EQ(refusals().size(), 3u);
    EXPECT_EQ(ran_.load(), 0);
}

TEST_F(TasksAcrossHosts, AServerWhoseCertificateIsNotTheListedOnesIsNotTalkedTo) {
    // The list says web2 presents web1's subject: the client refuses what
    // web2 really presents.
    list("web2", "127.0.0.3", server_->port(), Pki::subject(web1_));
    std::string answer, why;
    EXPECT_FALSE(task(web1Id_, "jdb list", &answer, &why));
    EXPECT_NE(why.find("presents the certificate of 'CN=web2,O=Kv Test', not the listed 'CN=web1,O=Kv Test'"),
              std::string::npos)
        << why;
    EXPECT_EQ(ran_.load(), 0);
}

// Raw connections: no client certificate at all, and frames that break the
// channel's bounds or do not parse.
TEST_F(TasksAcrossHosts, NoCertificateOrABadFrameClosesTheConnectionWithNothingRun) {
    auto connectTls = [&](const TlsIdentity* identity, SSL_CTX** ctxOut) -> SSL* {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        if (identity != nullptr) {
            std::vector<tlk_keydb::Entry> entries;
            EXPECT_EQ(tlk_keydb::read(identity->keyDatabase, "kdb-" + identity->label, &entries), 0);
            SSL_CTX_use_certificate(ctx, entries[0].cert);
            SSL_CTX_use_PrivateKey(ctx, entries[0].key);
            tlk_keydb::release(&entries);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server_->port()));
        inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        *ctxOut = ctx;
        return ssl;
    };
    auto finish = [](SSL* ssl, SSL_CTX* ctx) {
        const int fd = SSL_get_fd(ssl);
        SSL_free(ssl);
        ::close(fd);
        SSL_CTX_free(ctx);
    };
    {
        SSL_CTX* ctx = nullptr;
        SSL* ssl = connectTls(nullptr, &ctx);
        // TLS 1.3 reports the refusal on the first read.
        const bool up = SSL_connect(ssl) == 1;
        char byte = 0;
        if (up) {
            EXPECT_LE(SSL_read(ssl, &byte, 1), 0);
        }
        finish(ssl, ctx);
        ASSERT_TRUE(refusalsReach(1));
        EXPECT_NE(refusals().back().find("TLS refused"), std::string::npos) << refusals().back();
        EXPECT_EQ(refusals().back().rfind("127.0.0.", 0), 0u) << refusals().back();
    }
    const std::string frames[] = {
        std::string("\xff\xff\xff\xff", 4),                       // over the bound
        ytchannel::frame("KXT1 not a request"),                    // does not parse
    };
    size_t seen = refusals().size();
    for (const std::string& f : frames) {
        SSL_CTX* ctx = nullptr;
        SSL* ssl = connectTls(&web1Id_, &ctx);
        ASSERT_EQ(SSL_connect(ssl), 1);
        ASSERT_EQ(SSL_write(ssl, f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
        char buffer[64];
        EXPECT_LE(SSL_read(ssl, buffer, sizeof buffer), 0) << "the server answered a bad frame";
        finish(ssl, ctx);
        ASSERT_TRUE(refusalsReach(++seen));
    }
    EXPECT_NE(refusals()[refusals().size() - 2].find("over its bound"), std::string::npos);
    EXPECT_NE(refusals().back().find("malformed"), std::string::npos);
    EXPECT_EQ(ran_.load(), 0);
}

// Connections that send nothing, half a handshake, or half a request
// frame take no task thread: a valid task runs beside a hundred and more
// of them, and the one silent longest is closed first for a newcomer. The
// deadlines are long here, so that only the bound closes anything.
TEST_F(TasksAcrossHosts, SilentAndHalfSentConnectionsLeaveAValidTaskItsTurn) {
    const ytchannel::TlsChannelLimits limits = startWithDeadlines(600, 600);
    ASSERT_LT(limits.maxGathering, 120u) << "the test holds more connections than the listener keeps";
    std::vector<int> silent, halfHello;
    struct Greeted {
        int fd;
        SSL* ssl;
        SSL_CTX* ctx;
    };
    std::vector<Greeted> halfFrame;
    for (int i = 0; i < 100; ++i) silent.push_back(connectRaw());
    const std::string hello = clientHello();
    ASSERT_GT(hello.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        halfHello.push_back(connectRaw());
        ASSERT_EQ(::send(halfHello.back(), hello.data(), hello.size() / 2, MSG_NOSIGNAL),
                  static_cast<ssize_t>(hello.size() / 2));
    }
    const std::string partial = ytchannel::frame(std::string(100, 'K')).substr(0, 40);
    for (int i = 0; i < 10; ++i) {
        Greeted g{connectRaw(), nullptr, nullptr};
        g.ssl = handshake(g.fd, web1Id_, &g.ctx);
        ASSERT_NE(g.ssl, nullptr);
        ASSERT_EQ(SSL_write(g.ssl, partial.data(), static_cast<int>(partial.size())), static_cast<int>(partial.size()));
        halfFrame.push_back(g);
    }

    std::string answer, why;
    ASSERT_TRUE(task(web1Id_, "jdb list", &answer, &why)) << why;
    EXPECT_EQ(answer, "ran jdb list for admin");
    EXPECT_EQ(ran_.load(), 1);

    // The oldest silent connections made room; the newest ones are held.
    EXPECT_TRUE(serverCloses(silent.front()));
    EXPECT_FALSE(closedByServer(silent.back()));
    for (int fd : halfHello) EXPECT_FALSE(closedByServer(fd));
    // Told, but not once per connection: anybody can open them faster
    // than a log should grow.
    size_t madeRoom = 0;
    for (const std::string& r : refusals()) madeRoom += r.find("closed for a newer connection") != std::string::npos;
    EXPECT_GE(madeRoom, 1u);
    EXPECT_LE(madeRoom, 2u);

    for (int fd : silent) ::close(fd);
    for (int fd : halfHello) ::close(fd);
    for (const Greeted& g : halfFrame) {
        SSL_free(g.ssl);
        SSL_CTX_free(g.ctx);
        ::close(g.fd);
    }
    EXPECT_EQ(ran_.load(), 1);
}

// A connection that is not through its handshake, or whose request is not
// whole, by its deadline is closed, however busily it trickles bytes.
TEST_F(TasksAcrossHosts, AHandshakeOrARequestNotDoneByItsDeadlineIsClosed) {
    startWithDeadlines(1, 2);
    const std::string hello = clientHello();
    ytchannel::Request request;
    request.server = "web2";
    request.user = "admin";
    request.password = "pw";
    request.task = "jdb list " + std::string(400, 'x');
    std::string body, why;
    ASSERT_TRUE(ytchannel::encodeRequest(request, &body, &why)) << why;
    const std::string whole = ytchannel::frame(body);

    struct Case {
        const char* what;
        const char* logged;
        std::function<bool(int fd)> trickle;  // false: all was sent before the server closed
    };
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    const Case cases[] = {
        {"silent", "no TLS handshake within 1 s", [](int) { return true; }},
        {"a ClientHello a byte at a time", "no TLS handshake within 1 s",
         [&](int fd) {
             for (char c : hello) {
                 if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return true;
                 pause();
             }
             return false;
         }},
        {"a request a byte at a time", "no complete request within 2 s",
         [&](int fd) {
             SSL_CTX* ctx = nullptr;
             SSL* ssl = handshake(fd, web1Id_, &ctx);
             if (ssl == nullptr) return false;
             bool cut = false;
             for (size_t i = 0; i < whole.size() && !cut; ++i) {
                 cut = SSL_write(ssl, whole.data() + i, 1) != 1;
                 if (!cut) pause();
             }
             SSL_free(ssl);
             SSL_CTX_free(ctx);
             return cut;
         }},
    };
    for (const Case& c : cases) {
        const size_t before = refusals().size();
        const int fd = connectRaw();
        EXPECT_TRUE(c.trickle(fd)) << c.what << ": sent whole before the server closed it";
        EXPECT_TRUE(serverCloses(fd)) << c.what;
        ::close(fd);
        ASSERT_TRUE(refusalsReach(before + 1)) << c.what;
        EXPECT_NE(refusals()[before].find(c.logged), std::string::npos) << c.what << ": " << refusals()[before];
    }
    EXPECT_EQ(ran_.load(), 0);
    // The listener goes on.
    std::string answer;
    ASSERT_TRUE(task(web1Id_, "jdb list", &answer, &why)) << why;
}

}  // namespace
