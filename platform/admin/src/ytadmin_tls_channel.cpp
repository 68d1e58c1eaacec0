/*
 * Carries administration tasks over mutual TLS, for both ends of the connection. makeContext()
 * builds a context from a key database, and the server's start() and the client's tlsExchange()
 * both depend on it. On the server an AcceptLoop drives a TlsConnection through handshake and
 * frame; serve() then checks the peer's subject against the server list before it decodes and runs
 * the request. The client compares the server's subject with the listed one before it sends
 * anything. startTlsTasks() joins the parts: it starts the server, then registers the port and
 * subject that server really has.
 */
#include "kv/ytadmin_tls_channel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kv/kv_repeat_count.h"
#include "kv/kv_stanza_doc.h"
#include "policy_source.h"
#include "tlk/tlk_keydb_file.h"
#include "ytadmin_accept_loop.h"
#include "ytadmin.h"

namespace ytchannel {
namespace {

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
// SSL_free() also frees the BIO made by SSL_set_fd(), but that BIO does not close the descriptor:
// whoever opened or accepted it still has to.
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};
using Context = std::unique_ptr<SSL_CTX, SslCtxFree>;

// Writes to a peer that went away raise SIGPIPE, which would end a process
// that keeps the default action (a tool): while one lives, the signal is
// blocked in this thread, and one raised meanwhile is taken back.
class PipeSignalHold {
public:
    PipeSignalHold() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // Read before the signal is blocked here: a SIGPIPE that was already waiting belongs to
        // the caller and must still be waiting afterwards.
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &saved_);
    }
    ~PipeSignalHold() {
        sigset_t pending;
        sigpending(&pending);
        // The signal has to be taken before the old mask returns, or it would be delivered at that
        // moment. The zero timeout makes sigtimedwait() return at once when nothing is there; only
        // an interrupted call is repeated.
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec none{0, 0};
            while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    // A copy would restore the mask a second time, so there is none.
    PipeSignalHold(const PipeSignalHold&) = delete;
    PipeSignalHold& operator=(const PipeSignalHold&) = delete;

private:
    sigset_t saved_;
    bool wasPending_ = false;
};

// Gives the RFC 2253 form, most specific part first, such as "CN=kv1,O=Example". The result is
// compared with certSubject as plain text, so another print flag here would break the match with
// subjects already listed. No certificate gives "".
std::string subjectOf(X509* cert) {
    if (cert == nullptr) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // Copied before BIO_free(), because data points into the BIO's own memory.
    std::string out(data, static_cast<size_t>(length));
    BIO_free(bio);
    return out;
}

// Takes the oldest queued error as the text and drops the rest, so that a later call does not
// report them. Zero means the library queued nothing, as when the peer just closes.
std::string sslError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "the connection ended";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

bool readStash(const std::string& file, std::string* password, std::string* why) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        *why = file + ": " + std::strerror(errno);
        return false;
    }
    // The stash holds the database's password in clear.
    if ((st.st_mode & 077) != 0) {
        *why = file + " can be read by others than its owner (chmod 0600)";
        return false;
    }
    // Line ends at the end of the file are no part of the password: "secret\r\n" gives "secret". A
    // line end in the middle stays.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    *password = text.str();
    while (!password->empty() && (password->back() == '\n' || password->back() == '\r')) password->pop_back();
    return true;
}

// A context that presents the identity's certificate and verifies the
// peer's chain against the database's signers and nothing else.
Context makeContext(const TlsIdentity& identity, bool server, std::string* subject, std::string* why) {
    std::string password;
    if (!readStash(identity.stashFile, &password, why)) return nullptr;
    std::vector<tlk_keydb::Entry> entries;
    const int rc = tlk_keydb::read(identity.keyDatabase, password, &entries);
    // The clear password is needed for the read alone, so it is wiped before the result is looked
    // at; that covers the failure path too.
    OPENSSL_cleanse(password.data(), password.size());
    if (rc != 0) {
        *why = "cannot read the key database " + identity.keyDatabase + " (toolkit code " + std::to_string(rc) + ")";
        return nullptr;
    }
    // Points into entries, which is why they are released only at the end. With an empty label the
    // first entry that has a key is taken, otherwise the first one with both a key and that label.
    const tlk_keydb::Entry* mine = nullptr;
    for (const auto& e : entries)
        if (e.key != nullptr && mine == nullptr && (identity.label.empty() || e.label == identity.label)) mine = &e;
    Context ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    bool ok = mine != nullptr && ctx != nullptr;
    if (mine == nullptr) *why = "the key database " + identity.keyDatabase + " holds no certificate '" + identity.label + "'";
    if (ok) {
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
        // The certificate goes first: SSL_CTX_use_PrivateKey() compares the key with the
        // certificate already set and so finds a pair that does not match.
        ok = SSL_CTX_use_certificate(ctx.get(), mine->cert) == 1 && SSL_CTX_use_PrivateKey(ctx.get(), mine->key) == 1;
        if (!ok) *why = "the certificate '" + mine->label + "' does not go with its key";
    }
    if (ok) {
        X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
        size_t signers = 0;
        // Entries without a key are the signers; those with one are identities and are passed
        // over. X509_STORE_add_cert() takes its own reference, so the entries can be released
        // afterwards.
        for (const auto& e : entries) {
            if (e.key != nullptr) continue;
            X509_STORE_add_cert(store, e.cert);
            ++signers;
        }
        // Without a signer no peer could ever be verified, so this fails here once instead of in
        // every handshake.
        if (signers == 0) {
            ok = false;
            *why = "the key database " + identity.keyDatabase + " holds no signer to verify peers with";
        }
        // On the server the second flag ends the handshake with a client that shows no
        // certificate. On a client it has no effect; there SSL_VERIFY_PEER alone makes a bad
        // server chain fail.
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        if (subject != nullptr && mine != nullptr) *subject = subjectOf(mine->cert);
    }
    tlk_keydb::release(&entries);
    return ok ? std::move(ctx) : nullptr;
}

// Bounds each blocking read or write, not the exchange as a whole. On Linux the send timeout also
// bounds connect(), so tlsExchange() sets it before connecting. Zero seconds means no limit.
void setTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// SSL_read() may return less than asked, so the loop goes on until length bytes are there. The cap
// of 1 MiB keeps the int argument in range. After false, data may hold a part of the bytes.
bool sslReadExactly(SSL* ssl, char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const int n = SSL_read(ssl, data + done, static_cast<int>(std::min<size_t>(length - done, 1 << 20)));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The length is checked before the body is resized, so the four prefix bytes cannot cause an
// allocation beyond maxBody. Both an over-long frame and a broken connection return false; tooLong
// tells them apart. Length 0 gives an empty body and true.
bool sslReadFrame(SSL* ssl, size_t maxBody, std::string* body, bool* tooLong) {
    *tooLong = false;
    unsigned char prefix[4];
    if (!sslReadExactly(ssl, reinterpret_cast<char*>(prefix), 4)) return false;
    const uint32_t length = frameLength(prefix);
    if (length > maxBody) {
        *tooLong = true;
        return false;
    }
    body->resize(length);
    return length == 0 || sslReadExactly(ssl, body->data(), length);
}

// After false a part of the bytes may already be sent, so the connection is no good for another
// message.
bool sslWriteAll(SSL* ssl, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Text for reports, not meant to be parsed: an IPv6 address gets no brackets before its port, and
// a family other than the two gives "?:0".
std::string peerAddress(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

// Builds a whole server context just to learn the subject, so it fails on the same identities as
// start(), for example on a database without signers. Failure gives an empty string.
std::string identitySubject(const TlsIdentity& identity, std::string* why) {
    std::string subject;
    return makeContext(identity, true, &subject, why) != nullptr ? subject : std::string();
}

// start() fills this before the loop begins; connections then read it through a const reference.
// Only the loop pointer and the repeat counter change later.
struct TlsTaskServer::State {
    std::string serverName;
    std::string store;
    TaskHandler handler;
    Refusal refused;
    Context ctx;
    std::string subject;
    TlsChannelLimits limits;
    // The port really bound, which differs from the one asked for when that was 0.
    int port = 0;
    std::unique_ptr<AcceptLoop> loop;

    // The hook is optional, and calling an empty std::function would throw.
    void refuse(const std::string& peer, const std::string& why) const {
        if (refused) refused(peer, why);
    }

    // Connections closed for newcomers come as fast as anybody opens them:
    // the first is told, the others counted and told at most once a minute
    // with their number.
    void madeRoom(const std::string& peer) const {
        constexpr int64_t kMinuteMs = 60000;
        // The steady clock, so that setting the system's time neither stretches nor cuts the
        // minute.
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        // When occurred() returns true this closing is told by itself, with count 1. Otherwise
        // takeDue() gives the number to tell, and 0 means that nothing is due yet.
        const uint64_t count = closedForRoom.occurred(now, kMinuteMs) ? 1 : closedForRoom.takeDue(now, kMinuteMs);
        if (count == 0) return;
        refuse(peer, "closed for a newer connection: it had sent no complete request (" + std::to_string(count) +
                         " connection" + (count == 1 ? "" : "s") + " closed so since the last such report)");
    }
    // Mutable because madeRoom() is const: the connections see the State as const.
    mutable KvRepeatCount closedForRoom;

    // The peer's subject must be one of a listed server's.
    bool listed(const std::string& subject, std::string* why) const {
        // The list is read anew for each request, so a server added or taken out counts from the
        // next request on, without a restart. A list that cannot be read refuses the peer.
        std::vector<kvazn::ServerEntry> servers;
        if (!readServerEntries(store, &servers, why)) return false;
        // Empty entries are skipped, or a peer whose subject is empty would match a server listed
        // without one.
        for (const auto& s : servers)
            if (!s.certSubject.empty() && s.certSubject == subject) return true;
        *why = "the certificate subject '" + subject + "' is not one of a server in the server list";
        return false;
    }
};

namespace {

// A connection to the TLS task port: the handshake and the request's frame
// are read by the accepting loop as they arrive (the socket non-blocking,
// OpenSSL asked to go on whenever it wants more), and the request runs on
// a task thread once whole. The subject is checked against the server list
// on that thread: the list may live in a directory, whose answer the loop
// never waits for.
class TlsConnection : public AcceptLoop::Connection {
public:
    TlsConnection(const TlsTaskServer::State& server, int fd, std::string peer)
        : server_(server), fd_(fd), peer_(std::move(peer)), ssl_(SSL_new(server.ctx.get())) {
        // A constructor cannot report a failure here: ssl_ is left null instead, and gather()
        // turns that into kFailed.
        if (ssl_ != nullptr && SSL_set_fd(ssl_.get(), fd) != 1) ssl_.reset();
    }
    Progress gather() override {
        if (ssl_ == nullptr) return Progress::kFailed;
        if (!greeted_) {
            // SSL_get_error() also looks at the thread's error queue. An error left there by
            // another connection would be taken for a failure of this one.
            ERR_clear_error();
            const int rc = SSL_accept(ssl_.get());
            if (rc != 1) {
                // Wanting to read or write is no failure: the same SSL_accept() call continues the
                // handshake once the socket is ready.
                const int e = SSL_get_error(ssl_.get(), rc);
                if (e == SSL_ERROR_WANT_READ) return Progress::kWantRead;
                if (e == SSL_ERROR_WANT_WRITE) return Progress::kWantWrite;
                // A failed chain check has a more telling text than the library's general error,
                // so it is asked first. It is also X509_V_OK when the peer showed no certificate,
                // and then sslError() gives the reason.
                const long verify = SSL_get_verify_result(ssl_.get());
                server_.refuse(peer_, "TLS refused: " + (verify != X509_V_OK
                                                             ? std::string(X509_verify_cert_error_string(verify))
                                                             : sslError()));
                return Progress::kFailed;
            }
            greeted_ = true;
        }
        // Goes on until OpenSSL itself wants more. It may hold decrypted bytes that the socket no
        // longer shows as readable, so leaving earlier could let a whole request lie unnoticed.
        for (;;) {
            char* into = nullptr;
            size_t room = 0;
            const FrameReader::Need need = frame_.next(&into, &room);
            if (need == FrameReader::Need::kWhole) return Progress::kWhole;
            if (need == FrameReader::Need::kTooLong) {
                server_.refuse(peer_, "a request over its bound: connection closed");
                return Progress::kFailed;
            }
            ERR_clear_error();
            const int n = SSL_read(ssl_.get(), into, static_cast<int>(std::min<size_t>(room, 1 << 20)));
            if (n > 0) {
                frame_.got(static_cast<size_t>(n));
                continue;
            }
            const int e = SSL_get_error(ssl_.get(), n);
            // A TLS read can also need to write, for example to answer a key update, so both
            // wishes are handled.
            if (e == SSL_ERROR_WANT_READ) return Progress::kWantRead;
            if (e == SSL_ERROR_WANT_WRITE) return Progress::kWantWrite;
            server_.refuse(peer_, "no complete request");
            return Progress::kFailed;
        }
    }

    bool greeted() const override { return greeted_; }

    // The peer gets no answer here; only the hook is told, and a stop is not reported. greeted_
    // picks the message because handshake and request have limits of their own.
    void abandon(Abandon why) override {
        if (why == Abandon::kStopping) return;
        if (why == Abandon::kMakeRoom) {
            server_.madeRoom(peer_);
        } else if (!greeted_) {
            server_.refuse(peer_, "no TLS handshake within " + std::to_string(server_.limits.handshakeSeconds) +
                                      " s: connection closed");
        } else {
            server_.refuse(peer_, "no complete request within " + std::to_string(server_.limits.requestSeconds) +
                                      " s: connection closed");
        }
    }

    void busy() override {
        Answer answer;
        answer.outcome = kUnavailable;
        answer.reason = "too many tasks at once; try again";
        const std::string bytes = frame(encodeAnswer(answer));
        // One try: the loop does not wait for a peer that reads nothing.
        SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
    }

    void serve(const AcceptLoop& loop) override {
        // Declared first and so destroyed last: it must still hold during SSL_shutdown() at the
        // end, which writes to the peer too.
        const PipeSignalHold hold;
        setTimeouts(fd_, server_.limits.requestSeconds);
        // This call hands out a reference of its own, hence the X509_free(). Without a certificate
        // the subject is "", which listed() refuses.
        X509* cert = SSL_get1_peer_certificate(ssl_.get());
        const std::string subject = subjectOf(cert);
        X509_free(cert);
        std::string why;
        Request request;
        Answer answer;
        // The subject is checked before the request is decoded. An unlisted peer or a malformed
        // request gets no answer, just a report and the end of the session; the refusals further
        // down are sent as answers.
        if (!server_.listed(subject, &why)) {
            server_.refuse(peer_, "TLS refused: " + why);
        } else if (!decodeRequest(frame_.body().data(), frame_.body().size(), &request, &why)) {
            server_.refuse(peer_, "a malformed request (" + why + "): connection closed");
        } else {
            // The decoded request is used from here on, so the raw frame, which can hold a
            // password, is wiped before the handler runs.
            OPENSSL_cleanse(frame_.body().data(), frame_.body().size());
            if (request.server != server_.serverName) {
                answer.outcome = kWrongServer;
                answer.reason = "this is the server " + server_.serverName;
            } else if (loop.stopping()) {
                answer.outcome = kUnavailable;
                answer.reason = "the server is stopping";
            } else {
                answer = server_.handler(request);
            }
            sslWriteAll(ssl_.get(), frame(encodeAnswer(answer)));
        }
        SSL_shutdown(ssl_.get());
    }

private:
    const TlsTaskServer::State& server_;
    int fd_;
    std::string peer_;
    std::unique_ptr<SSL, SslFree> ssl_;
    bool greeted_ = false;
    FrameReader frame_{kMaxRequest};
};

}  // namespace

TlsTaskServer::TlsTaskServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<TlsTaskServer> TlsTaskServer::start(const std::string& serverName, const std::string& address,
                                                    int port, const TlsIdentity& identity, const std::string& store,
                                                    TaskHandler handler, Refusal refused, std::string* why,
                                                    const TlsChannelLimits& limits) {
    auto state = std::make_unique<State>();
    state->limits = limits;
    state->serverName = serverName;
    state->store = store;
    state->handler = std::move(handler);
    state->refused = std::move(refused);
    // Done before any socket is opened, so a bad key database ends the start without the port ever
    // listening.
    state->ctx = makeContext(identity, true, &state->subject, why);
    if (state->ctx == nullptr) return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_PASSIVE and no host name the result is the wildcard address, so an empty address
    // listens on all interfaces. The port is given as a number, so no service name is looked up.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        *why = "cannot resolve the task address '" + address + "'";
        return nullptr;
    }
    // Only the first address found is used: a name that resolves to several is served on one of
    // them.
    const int listenFd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets a restarted server bind again while connections of the previous run are still in
    // TIME_WAIT.
    if (listenFd >= 0) ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool bound = listenFd >= 0 && ::bind(listenFd, found->ai_addr, found->ai_addrlen) == 0 &&
                       ::listen(listenFd, SOMAXCONN) == 0;
    ::freeaddrinfo(found);
    if (!bound) {
        *why = address + ":" + service + ": " + std::strerror(errno);
        if (listenFd >= 0) ::close(listenFd);
        return nullptr;
    }
    // Asks the socket for its port: if port was 0 the system has chosen one, and port() and the
    // registered entry must carry that number.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&local), &length);
    state->port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                              : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    // The State stays where it is when state is moved below, so the loop's callback can keep this
    // pointer.
    State* s = state.get();
    AcceptLoop::Limits loopLimits;
    loopLimits.maxRunning = limits.maxRunning;
    loopLimits.maxGathering = limits.maxGathering;
    loopLimits.maxWaiting = limits.maxGathering;
    loopLimits.handshakeSeconds = limits.handshakeSeconds;
    loopLimits.requestSeconds = limits.requestSeconds;
    s->loop = AcceptLoop::start(
        listenFd, loopLimits,
        [s](int fd, const sockaddr_storage& from) -> std::unique_ptr<AcceptLoop::Connection> {
            return std::make_unique<TlsConnection>(*s, fd, peerAddress(from));
        },
        why);
    if (s->loop == nullptr) return nullptr;
    return std::unique_ptr<TlsTaskServer>(new TlsTaskServer(std::move(state)));
}

int TlsTaskServer::port() const { return state_->port; }
const std::string& TlsTaskServer::subject() const { return state_->subject; }

void TlsTaskServer::stop() {
    if (state_ != nullptr && state_->loop != nullptr) state_->loop->stop();
}

// The loop is stopped before the members go, because its connections refer to the State.
TlsTaskServer::~TlsTaskServer() { stop(); }

// The message goes out as it stands, so the caller must have framed it already; reply receives the
// body of the answer's frame without its prefix. The seconds limit single socket operations, not
// the whole call.
bool tlsExchange(const kvazn::ServerEntry& server, const TlsIdentity& identity, const std::string& message,
                 int seconds, std::string* reply, std::string* why) {
    // Without a listed subject the check after the handshake would have nothing to compare with,
    // so no connection is opened at all.
    if (server.certSubject.empty()) {
        *why = "the server list names no certificate subject for " + server.name + ": refused";
        return false;
    }
    Context ctx = makeContext(identity, false, nullptr, why);
    if (ctx == nullptr) return false;
    const PipeSignalHold hold;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(server.taskPort);
    if (::getaddrinfo(server.host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        *why = "cannot resolve " + server.host;
        return false;
    }
    int fd = -1;
    // Tries the addresses in turn until one connects. A failed one is closed and fd set back to
    // -1, which keeps the loop going; after the last failure fd is still -1.
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        setTimeouts(fd, seconds);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    const std::string where = server.host + ":" + service;
    if (fd < 0) {
        *why = where + ": " + std::strerror(errno) + " (is the server running?)";
        return false;
    }
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_connect(ssl.get()) != 1) {
        const long verify = SSL_get_verify_result(ssl.get());
        *why = where + ": TLS refused: " + (verify != X509_V_OK ? X509_verify_cert_error_string(verify) : sslError());
        ::close(fd);
        return false;
    }
    X509* cert = SSL_get1_peer_certificate(ssl.get());
    const std::string subject = subjectOf(cert);
    X509_free(cert);
    // The handshake only proves that a known signer vouches for the peer. The exact comparison
    // settles which server it is, and it comes before the message is sent, so another server with
    // a certificate of the same signer never sees the request.
    bool ok = subject == server.certSubject;
    if (!ok) {
        *why = where + " presents the certificate of '" + subject + "', not the listed '" + server.certSubject +
               "': refused";
    } else {
        bool tooLong = false;
        ok = sslWriteAll(ssl.get(), message) && sslReadFrame(ssl.get(), kMaxAnswer, reply, &tooLong);
        if (!ok) *why = tooLong ? "the answer is too long" : where + ": the server sent no answer";
    }
    SSL_shutdown(ssl.get());
    ::close(fd);
    return ok;
}

// Gives the file the policy store is opened from: the configuration file itself when
// [aznapi-configuration] has policy-store = directory, otherwise dbFile. A configuration that
// cannot be read also gives dbFile, without an error.
std::string policyStoreOf(const std::string& configFile, const std::string& dbFile) {
    kvreg::StanzaDoc doc;
    std::string message;
    unsigned line = 0;
    if (!kvreg::readStanzaDoc(configFile, false, doc, message, line)) return dbFile;
    for (const auto& stanza : doc.stanzas) {
        if (stanza.name != "aznapi-configuration") continue;
        for (const auto& e : stanza.entries)
            if (e.key == "policy-store" && e.value == "directory") return configFile;
    }
    return dbFile;
}

bool readTlsChannelSettings(const std::string& configFile, TlsChannelSettings* settings, std::string* why) {
    *settings = TlsChannelSettings{};
    kvreg::StanzaDoc doc;
    std::string message;
    unsigned line = 0;
    if (!kvreg::readStanzaDoc(configFile, false, doc, message, line)) {
        *why = configFile + ":" + std::to_string(line) + ": " + message;
        return false;
    }
    const size_t slash = configFile.rfind('/');
    // Relative file names count from the configuration's directory: with "/etc/kv/a.conf",
    // "keys.kdb" becomes "/etc/kv/keys.kdb"; with a bare "a.conf" it becomes "./keys.kdb". For a
    // file right below the root, home stays "/" and not "". An empty value stays empty.
    const std::string home = slash == std::string::npos ? "." : configFile.substr(0, slash == 0 ? 1 : slash);
    auto path = [&](const std::string& p) { return p.empty() || p.front() == '/' ? p : home + "/" + p; };
    for (const auto& stanza : doc.stanzas) {
        if (stanza.name != "task-channel") continue;
        // A key given twice takes its last value, also across repeated stanzas. An unknown key is
        // an error, so a misspelt one does not pass unnoticed.
        for (const auto& e : stanza.entries) {
            if (e.key == "address") settings->address = e.value;
            else if (e.key == "host") settings->host = e.value;
            else if (e.key == "keyfile") settings->identity.keyDatabase = path(e.value);
            else if (e.key == "stash-file") settings->identity.stashFile = path(e.value);
            else if (e.key == "label") settings->identity.label = e.value;
            else if (e.key == "port") {
                char* end = nullptr;
                // The whole value must be the number: for "70a" end stops at the "a" and the value
                // is refused. A number too large for long comes back as the largest long and fails
                // the range check.
                const long port = std::strtol(e.value.c_str(), &end, 10);
                if (e.value.empty() || *end != '\0' || port < 0 || port > 65535) {
                    *why = configFile + ":" + std::to_string(e.line) + ": port must be a number from 0 to 65535";
                    return false;
                }
                settings->port = static_cast<int>(port);
            } else {
                *why = configFile + ":" + std::to_string(e.line) + ": unknown key '" + e.key + "' in [task-channel]";
                return false;
            }
        }
    }
    // The parser above takes no negative port, so one can only be the default of the settings;
    // then no keyfile is asked for.
    if (settings->port >= 0 && !settings->identity.configured()) {
        *why = configFile + ": [task-channel] needs a keyfile (the server's certificate and the CA's)";
        return false;
    }
    // The host is what other servers are told to connect to; without one they get the address
    // listened on.
    if (settings->host.empty()) settings->host = settings->address;
    return true;
}

std::unique_ptr<TlsTaskServer> startTlsTasks(const TlsChannelSettings& settings, const kvazn::ServerEntry& entry,
                                             const std::string& store, TaskHandler handler,
                                             TlsTaskServer::Refusal refused, std::string* why) {
    // The server must listen before it is registered: only then are its real port and its
    // certificate's subject known.
    auto server = TlsTaskServer::start(entry.name, settings.address, settings.port, settings.identity, store,
                                       std::move(handler), std::move(refused), why);
    if (server == nullptr) return nullptr;
    kvazn::ServerEntry listed = entry;
    listed.host = settings.host;
    listed.taskPort = server->port();
    listed.certSubject = server->subject();
    // If the entry cannot be written, leaving here destroys the server, whose destructor stops the
    // loop again.
    if (!registerServerEntry(store, listed, why)) return nullptr;
    ytadmin_set_task_identity(settings.identity.keyDatabase.c_str(), settings.identity.stashFile.c_str(),
                              settings.identity.label.c_str());
    return server;
}

}  // namespace ytchannel
