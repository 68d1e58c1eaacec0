// A back end for the framing tests that records every byte it receives and
// reads requests with a strict parser of its own (an independent judge of
// where each request ends): a request whose framing it cannot read is a
// problem (a desync), a request cut off by the end of its connection is
// recorded as aborted, never as a request.
//
// It answers each request with 200 and a body that names what it received
// ("METHOD TARGET len=N sum=H"), unless the target starts with
// "/fault/<kind>/": then it misbehaves as that kind says (see answerFault).
#ifndef KX_DAEMON_TESTS_RECORDING_BACKEND_H
#define KX_DAEMON_TESTS_RECORDING_BACKEND_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace framing_test {

// Lets a test check a body by length and hash without having it sent back. The expected text must
// be computed in the same program, since std::hash promises equal results only within one run.
inline std::string summary(const std::string& method, const std::string& target,
                           const std::string& body) {
    char sum[32];
    std::snprintf(sum, sizeof sum, "%zx", std::hash<std::string>{}(body));
    return method + " " + target + " len=" + std::to_string(body.size()) + " sum=" + sum;
}

// One thread accepts, and each connection gets a thread of its own that runs serve(). Those
// threads fill requests_ and problems_ under mutex_, and the accessors return copies taken under
// the same lock, so a test can look while traffic is still running. The two counters are atomic
// and need no lock.
class RecordingBackend {
  public:
    struct Request {
        // Counted from 1 in the order of accepting; two requests with the same number came over
        // one reused connection.
        int connection = 0;
        std::string method;
        std::string target;
        std::string version;
        // Kept in order of arrival with repeats, which the check for double framing depends on.
        std::vector<std::pair<std::string, std::string>> headers;  // names lower case
        std::string body;

        // Wants the name in lower case and returns the first match. An absent header and an empty
        // one both give "".
        std::string header(const std::string& name) const {
            for (const auto& [n, v] : headers) {
                if (n == name) return v;
            }
            return "";
        }
    };

    // Binds to port 0, so the kernel picks a free port and getsockname() tells which; several back
    // ends can run side by side.
    RecordingBackend() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), length);
        ::listen(listener_, 128);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        // Started last, when the listener is ready and port_ is known.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters: the flag is set first, then the shutdown wakes the blocked accept4(), and
    // joining the acceptor ensures that no further connection thread appears while the others are
    // collected.
    ~RecordingBackend() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Wakes threads waiting for input. A thread takes its descriptor out of open_ before
            // closing it, so no number here can already belong to something else.
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
            // Moved out so that the joins run without the lock; serve() needs mutex_ to finish,
            // and joining while holding it would deadlock.
            threads.swap(threads_);
        }
        for (std::thread& t : threads) t.join();
        ::close(listener_);
    }
    RecordingBackend(const RecordingBackend&) = delete;
    RecordingBackend& operator=(const RecordingBackend&) = delete;

    int port() const { return port_; }
    // Complete requests, in the order they were read; the proxy's health
    // pings (HEAD /) left out.
    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    std::vector<std::string> problems() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return problems_;
    }
    int aborted() const { return aborted_.load(); }
    int connections() const { return connections_.load(); }
    size_t count(const std::string& target) const {
        std::lock_guard<std::mutex> hold(mutex_);
        // Compares the whole target, query included.
        return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                  [&](const Request& r) { return r.target == target; }));
    }

  private:
    // Bytes of one connection, read as needed.
    struct Reader {
        int fd;
        const std::atomic<bool>& stopping;
        // Lives as long as the connection: bytes read past the end of one request stay here and
        // begin the next, so pipelined requests are not lost.
        std::string buffer;
        bool ended = false;

        // Waits in steps of 200 ms so that a silent connection still notices stopping. False means
        // no more bytes will come, whether through a close, an error or the shutdown of the back
        // end.
        bool fill() {
            while (!stopping) {
                pollfd p{fd, POLLIN, 0};
                const int n = ::poll(&p, 1, 200);
                if (n == 0) continue;
                char chunk[16384];
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) break;
                buffer.append(chunk, static_cast<size_t>(got));
                return true;
            }
            ended = true;
            return false;
        }
        // A line ending with CR LF; false at the end of the connection.
        bool line(std::string* out, bool* bad) {
            size_t end;
            while ((end = buffer.find("\r\n")) == std::string::npos) {
                // A line feed with no CR LF in the buffer is refused at once, without waiting for
                // more input.
                if (buffer.find('\n') != std::string::npos) {
                    *bad = true;
                    return false;
                }
                if (!fill()) return false;
            }
            *out = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            // Catches what the search for CR LF steps over: in "a\nb\r\n" the line would be
            // "a\nb". The explicit length 3 keeps the NUL in the set, which would otherwise end
            // the string.
            if (out->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) *bad = true;
            return !*bad;
        }
        // Takes all n bytes or none, and appends, so that successive chunks build up one body.
        bool take(size_t n, std::string* out) {
            while (buffer.size() < n) {
                if (!fill()) return false;
            }
            out->append(buffer, 0, n);
            buffer.erase(0, n);
            return true;
        }
    };

    // "end" is a close between requests and quite normal; "aborted" is a close inside one; "bad"
    // means the bytes break the framing rules.
    enum class Read { request, end, aborted, bad };

    static bool isToken(const std::string& text) {
        if (text.empty()) return false;
        for (unsigned char c : text) {
            if (!std::isalnum(c) && std::string("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string::npos)
                return false;
        }
        return true;
    }

    // Reads exactly one request and leaves whatever follows in the buffer. *why is meaningful only
    // with Read::bad, the one result for which serve() records it.
    static Read readRequest(Reader& in, Request* r, std::string* why) {
        bool bad = false;
        std::string line;
        // Only a connection that ends before the first byte of a request counts as a clean end.
        if (in.buffer.empty() && !in.fill()) return Read::end;
        if (!in.line(&line, &bad)) {
            *why = "request line";
            return bad ? Read::bad : Read::aborted;
        }
        // Splits at the first and last space; a == b means there was only one. "GET /a b HTTP/1.1"
        // gives the target "/a b", which the check for a space below then refuses.
        const size_t a = line.find(' ');
        const size_t b = line.rfind(' ');
        if (a == std::string::npos || a == b) {
            *why = "request line: " + line.substr(0, 80);
            return Read::bad;
        }
        r->method = line.substr(0, a);
        r->target = line.substr(a + 1, b - a - 1);
        r->version = line.substr(b + 1);
        if (!isToken(r->method) || r->target.empty() || r->target.find(' ') != std::string::npos ||
            (r->version != "HTTP/1.1" && r->version != "HTTP/1.0")) {
            *why = "request line: " + line.substr(0, 80);
            return Read::bad;
        }
        for (;;) {
            if (!in.line(&line, &bad)) {
                *why = "header line";
                return bad ? Read::bad : Read::aborted;
            }
            if (line.empty()) break;
            const size_t colon = line.find(':');
            // The name must be a token right up to the colon, so "Name : x" is refused, and so is
            // a continuation line that starts with a blank.
            if (colon == std::string::npos || !isToken(line.substr(0, colon))) {
                *why = "header line: " + line.substr(0, 80);
                return Read::bad;
            }
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            // For a value of blanks only, the search gives npos and the erase empties the string.
            value.erase(0, value.find_first_not_of(" \t"));
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            r->headers.emplace_back(name, value);
        }
        // Counted rather than looked up with header(), which would hide a second field. Two
        // Content-Length fields are refused even when their values agree.
        int lengths = 0;
        int codings = 0;
        std::string length;
        std::string coding;
        for (const auto& [n, v] : r->headers) {
            if (n == "content-length") {
                ++lengths;
                length = v;
            }
            if (n == "transfer-encoding") {
                ++codings;
                coding = v;
            }
        }
        if (lengths > 1 || codings > 1 || (lengths == 1 && codings == 1)) {
            *why = "two framings";
            return Read::bad;
        }
        if (codings == 1) {
            // An exact comparison: "Chunked" or "gzip, chunked" from the proxy is a problem here,
            // as is any coding in an HTTP/1.0 request.
            if (coding != "chunked" || r->version != "HTTP/1.1") {
                *why = "transfer-encoding " + coding;
                return Read::bad;
            }
            for (;;) {
                if (!in.line(&line, &bad)) {
                    *why = "chunk size";
                    return bad ? Read::bad : Read::aborted;
                }
                // Plain hexadecimal only, so a chunk extension is refused too. Sixteen digits
                // still fit a 64-bit size; "1a" is 26 bytes.
                if (line.empty() || line.size() > 16 ||
                    line.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    *why = "chunk size: " + line.substr(0, 40);
                    return Read::bad;
                }
                const size_t size = std::stoul(line, nullptr, 16);
                if (size == 0) break;
                std::string end;
                // The two bytes after the data must be CR LF. If the chunk was longer or shorter
                // than its size says, something else stands there and the desync shows.
                if (!in.take(size, &r->body) || !in.take(2, &end)) return Read::aborted;
                if (end != "\r\n") {
                    *why = "chunk data end";
                    return Read::bad;
                }
            }
            // After the last chunk only the empty line may follow; a trailer field counts as a
            // problem.
            if (!in.line(&line, &bad)) return bad ? Read::bad : Read::aborted;
            if (!line.empty()) {
                *why = "trailer: " + line.substr(0, 40);
                return Read::bad;
            }
            return Read::request;
        }
        if (lengths == 1) {
            // Eighteen digits stay below the 64-bit limit, so stoul() cannot overflow. Signs,
            // blanks and lists such as "5, 5" fail the digit check.
            if (length.empty() || length.size() > 18 ||
                length.find_first_not_of("0123456789") != std::string::npos) {
                *why = "content-length " + length;
                return Read::bad;
            }
            if (!in.take(std::stoul(length), &r->body)) return Read::aborted;
        }
        // Without either framing field the body is empty and the request ended at the blank line.
        return Read::request;
    }

    // Gives up quietly when the peer has gone, which the fault tests can bring about. MSG_NOSIGNAL
    // keeps such a send from killing the test program with SIGPIPE.
    static void sendAll(int fd, const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    // Answers as a fault kind says; false when the connection is to end.
    bool answerFault(int fd, const std::string& kind, const std::string& target, Reader& in) {
        // The false return makes serve() close the connection, and for several kinds that close is
        // itself the fault.
        if (kind == "close-no-answer") return false;
        if (kind == "close-mid-body") {
            // Promises 100 bytes, sends 10 and closes.
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
            return false;
        }
        if (kind == "huge-headers") {
            sendAll(fd, "HTTP/1.1 200 OK\r\nX-Huge: " + std::string(70000, 'h') +
                            "\r\nContent-Length: 2\r\n\r\nok");
            return false;
        }
        if (kind == "two-lengths") {
            // "hello!" has six bytes: it fits the second length and leaves one byte over by the
            // first. The connection stays open, so it is up to the proxy to drop it.
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!");
            return true;
        }
        if (kind == "length-plus-chunked") {
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "5\r\nhello\r\n0\r\n\r\n");
            return true;
        }
        if (kind == "chunked-without-chunks") {
            // Closes where the first chunk size should be.
            sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            return false;
        }
        if (kind == "bad-chunk-size") {
            sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n");
            return true;
        }
        if (kind == "hang") {
            // Never answers, but keeps reading so that it notices when the proxy gives up; the
            // back end's own stop ends the wait as well.
            while (in.fill()) {
            }
            return false;
        }
        if (kind == "reset") {
            // With a linger time of zero, the close() in serve() sends a reset instead of an
            // orderly end.
            linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            return false;
        }
        if (kind == "chunked") {
            // Chunks of 6, 4 and 9 bytes make the 19-byte body "chunk-one-chunk-two", the same
            // that "case" sends.
            sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "6\r\nchunk-\r\n4\r\none-\r\n9\r\nchunk-two\r\n0\r\n\r\n");
            return true;
        }
        if (kind == "case") {
            // The framing fields' names (and the coding's value) in
            // another case: /fault/case/<n>/, n from 0 to 10.
            static const char* const kFraming[] = {
                "transfer-encodinG: chunked", "TRANSFER-ENCODING: chunked", "Transfer-Encoding: Chunked",
                "tRaNsFeR-eNcOdInG: CHUNKED", "transfer-encoding: chunked", "Content-Length: 19",
                "CONTENT-LENGTH: 19",         "content-lengtH: 19",          "cOnTeNt-LeNgTh: 19",
                "Content-length: 19",         "CONTENT-length: 19"};
            // "/fault/case/" is 12 characters long, and atoi() stops at the next slash:
            // "/fault/case/7/" picks entry 7, "content-lengtH: 19".
            const size_t n = static_cast<size_t>(std::atoi(target.c_str() + 12)) % 11;
            // The first five entries of the table are the chunked ones; the body has to match the
            // kind of field, so keep the two groups apart.
            const bool chunked = n < 5;
            sendAll(fd, std::string("HTTP/1.1 200 OK\r\n") + kFraming[n] + "\r\n\r\n" +
                            (chunked ? "6\r\nchunk-\r\n4\r\none-\r\n9\r\nchunk-two\r\n0\r\n\r\n"
                                     : "chunk-one-chunk-two"));
            return true;
        }
        if (kind == "chunked-cut") {
            // One whole chunk, then a close without the final zero chunk, so the body must not
            // pass for complete.
            sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nchunk-\r\n");
            return false;
        }
        // An unknown kind gets an ordinary 404, which a test can tell from a fault.
        sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        return true;
    }

    // Runs on the connection's own thread until the peer closes, a request can't be read, or an
    // answer ends the connection. It owns fd and closes it.
    void serve(int fd, int connection) {
        Reader in{fd, stopping_, "", false};
        for (;;) {
            Request r;
            r.connection = connection;
            std::string why;
            const Read result = readRequest(in, &r, &why);
            if (result == Read::end) break;
            if (result == Read::aborted) {
                ++aborted_;
                break;
            }
            // Once the framing is lost, nothing tells where the next request starts, so reading on
            // would only produce false findings.
            if (result == Read::bad) {
                std::lock_guard<std::mutex> hold(mutex_);
                problems_.push_back("connection " + std::to_string(connection) + ": " + why);
                break;
            }
            const bool ping = r.method == "HEAD" && r.target == "/";
            if (!ping) {
                // Recorded before the answer goes out, so a test that has received the answer is
                // sure to find the request in requests().
                std::lock_guard<std::mutex> hold(mutex_);
                requests_.push_back(r);
            }
            // HTTP/1.0 connections are never kept, and "close" is matched in lower case only.
            bool keep = r.version == "HTTP/1.1" && r.header("connection") != "close";
            if (r.target.rfind("/fault/", 0) == 0) {
                // 7 is the length of "/fault/": "/fault/hang/x" gives the kind "hang". Without a
                // further slash the rest of the target is the kind.
                const size_t slash = r.target.find('/', 7);
                const std::string kind = r.target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
                if (!answerFault(fd, kind, r.target, in)) break;
                if (!keep) break;
                continue;
            }
            const std::string text = summary(r.method, r.target, r.body);
            // HEAD gets the length of the text but not the text itself.
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                            std::to_string(text.size()) + (keep ? "" : "\r\nConnection: close") +
                            "\r\n\r\n" + (r.method == "HEAD" ? "" : text));
            if (!keep) break;
        }
        {
            // Removed from open_ before the close: afterwards the kernel may hand out the same
            // number again, and the destructor would shut down a stranger's connection.
            std::lock_guard<std::mutex> hold(mutex_);
            open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
        }
        ::close(fd);
    }

    void acceptLoop() {
        while (!stopping_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept ends the loop only when stopping; any other failure is retried.
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            const int connection = ++connections_;
            // Held across both insertions, so that a descriptor and its thread are entered
            // together. The new thread may already run, but waits here if it needs the lock.
            std::lock_guard<std::mutex> hold(mutex_);
            open_.push_back(fd);
            threads_.emplace_back([this, fd, connection] { serve(fd, connection); });
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> aborted_{0};
    std::thread acceptor_;
    // Guards the four containers below; mutable because the const accessors lock it too.
    mutable std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> threads_;
    std::vector<Request> requests_;
    std::vector<std::string> problems_;
};

}  // namespace framing_test

#endif
