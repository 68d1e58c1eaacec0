#include "kv/ytadmin_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kv/fiber/may_block.h"

namespace ytchannel {

namespace {

constexpr char kRequestMagic[4] = {'K', 'X', 'T', '1'};
constexpr char kAnswerMagic[4] = {'K', 'X', 'R', '1'};

void putU32(std::string& out, uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}

void putText(std::string& out, const std::string& text) {
    putU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

// Reads the body front to back; every read checks what is left.
class Reader {
public:
    Reader(const char* data, size_t length) : p_(reinterpret_cast<const unsigned char*>(data)), left_(length) {}
    bool bytes(void* out, size_t n) {
        if (n > left_) return false;
        std::memcpy(out, p_, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    bool u32(uint32_t* v) {
        unsigned char b[4];
        if (!bytes(b, 4)) return false;
        *v = frameLength(b);
        return true;
    }
    // A text of at most max bytes without NUL.
    bool text(std::string* out, size_t max) {
        uint32_t n = 0;
        if (!u32(&n) || n > max || n > left_) return false;
        const char* start = reinterpret_cast<const char*>(p_);
        if (std::memchr(start, '\0', n) != nullptr) return false;
        out->assign(start, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    bool done() const { return left_ == 0; }

private:
    const unsigned char* p_;
    size_t left_;
};

bool validText(const std::string& text, size_t max) {
    return text.size() <= max && text.find('\0') == std::string::npos;
}

// Waits until the descriptor is ready for `events`; false on time-out or
// a failure.
bool waitFor(int fd, short events, int seconds) {
    if (seconds != 0) kv::fiber::check_may_block("task channel wait");
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, seconds < 0 ? -1 : seconds * 1000);
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool readExactly(int fd, char* out, size_t n, int seconds) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, out, n, MSG_DONTWAIT);
        if (got > 0) {
            out += got;
            n -= static_cast<size_t>(got);
            continue;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!waitFor(fd, POLLIN, seconds)) return false;
    }
    return true;
}

}  // namespace

Request::~Request() {
    // The password leaves memory with the request.
    volatile char* p = password.data();
    for (size_t i = 0; i < password.size(); ++i) p[i] = 0;
}

std::string frame(const std::string& body) {
    std::string out;
    out.reserve(body.size() + 4);
    putU32(out, static_cast<uint32_t>(body.size()));
    out += body;
    return out;
}

uint32_t frameLength(const unsigned char prefix[4]) {
    return (static_cast<uint32_t>(prefix[0]) << 24) | (static_cast<uint32_t>(prefix[1]) << 16) |
           (static_cast<uint32_t>(prefix[2]) << 8) | prefix[3];
}

bool encodeRequest(const Request& request, std::string* body, std::string* why) {
    for (const std::string* t : {&request.server, &request.user, &request.password, &request.locale}) {
        if (!validText(*t, kMaxName)) {
            *why = "a name, password or locale is too long or holds a NUL character";
            return false;
        }
    }
    if (!validText(request.task, kMaxTaskText)) {
        *why = "the task text is longer than " + std::to_string(kMaxTaskText) + " bytes or holds a NUL character";
        return false;
    }
    if (request.attributes.size() > kMaxAttributes) {
        *why = "too many input attributes";
        return false;
    }
    // The exact length of the body below, so that whatever the reader takes
    // is what this writer makes.
    size_t size = 5 + 5 * 4 + request.server.size() + request.user.size() + request.password.size() +
                  request.locale.size() + request.task.size() + (request.attributes.empty() ? 0 : 4);
    for (const auto& [name, value] : request.attributes) {
        if (!validText(name, kMaxName) || value.find('\0') != std::string::npos) {
            *why = "an input attribute's name is too long, or a name or value holds a NUL character";
            return false;
        }
        size += 8 + name.size() + value.size();
    }
    if (size > kMaxRequest) {
        *why = "the request is longer than " + std::to_string(kMaxRequest) + " bytes";
        return false;
    }
    body->assign(kRequestMagic, 4);
    body->push_back(static_cast<char>(request.operation));
    putText(*body, request.server);
    putText(*body, request.user);
    putText(*body, request.password);
    putText(*body, request.locale);
    putText(*body, request.task);
    if (!request.attributes.empty()) {
        putU32(*body, static_cast<uint32_t>(request.attributes.size()));
        for (const auto& [name, value] : request.attributes) {
            putText(*body, name);
            putText(*body, value);
        }
    }
    return true;
}

bool decodeRequest(const char* data, size_t length, Request* request, std::string* why) {
    if (length > kMaxRequest) {
        *why = "request too long";
        return false;
    }
    Reader r(data, length);
    char magic[4];
    unsigned char op = 0;
    if (!r.bytes(magic, 4) || std::memcmp(magic, kRequestMagic, 4) != 0 || !r.bytes(&op, 1) ||
        (op != kPerformTask && op != kTaskList && op != kObjectList && op != kObject)) {
        *why = "not a task request";
        return false;
    }
    request->operation = static_cast<Operation>(op);
    if (!r.text(&request->server, kMaxName) || !r.text(&request->user, kMaxName) ||
        !r.text(&request->password, kMaxName) || !r.text(&request->locale, kMaxName) ||
        !r.text(&request->task, kMaxTaskText)) {
        *why = "malformed task request";
        return false;
    }
    request->attributes.clear();
    if (r.done()) return true;
    uint32_t count = 0;
    // No attributes are written as no count at all: a count of 0 is not a
    // request this side makes.
    if (!r.u32(&count) || count == 0 || count > kMaxAttributes) {
        *why = "malformed task request";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::string name, value;
        if (!r.text(&name, kMaxName) || !r.text(&value, kMaxRequest)) {
            *why = "malformed task request";
            return false;
        }
        request->attributes.emplace_back(std::move(name), std::move(value));
    }
    if (!r.done()) {
        *why = "malformed task request";
        return false;
    }
    return true;
}

std::string encodeAnswer(const Answer& answer) {
    std::string body(kAnswerMagic, 4);
    putU32(body, answer.outcome);
    putU32(body, static_cast<uint32_t>(answer.status >> 32));
    putU32(body, static_cast<uint32_t>(answer.status));
    putText(body, answer.reason);
    putU32(body, static_cast<uint32_t>(answer.attributes.size()));
    for (const auto& [name, value] : answer.attributes) {
        putText(body, name);
        putText(body, value);
    }
    return body;
}

bool decodeAnswer(const char* data, size_t length, Answer* answer, std::string* why) {
    Reader r(data, length);
    char magic[4];
    uint32_t high = 0, low = 0, count = 0;
    if (length > kMaxAnswer || !r.bytes(magic, 4) || std::memcmp(magic, kAnswerMagic, 4) != 0 ||
        !r.u32(&answer->outcome) || !r.u32(&high) || !r.u32(&low) || !r.text(&answer->reason, kMaxAnswer) ||
        !r.u32(&count) || count > kMaxAttributes) {
        *why = "malformed answer";
        return false;
    }
    answer->status = (static_cast<uint64_t>(high) << 32) | low;
    answer->attributes.clear();
    for (uint32_t i = 0; i < count; ++i) {
        std::string name, value;
        if (!r.text(&name, kMaxAnswer) || !r.text(&value, kMaxAnswer)) {
            *why = "malformed answer";
            return false;
        }
        answer->attributes.emplace_back(std::move(name), std::move(value));
    }
    if (!r.done()) {
        *why = "malformed answer";
        return false;
    }
    return true;
}

bool readFrame(int fd, size_t maxBody, int seconds, std::string* body, bool* tooLong) {
    *tooLong = false;
    unsigned char prefix[4];
    if (!readExactly(fd, reinterpret_cast<char*>(prefix), 4, seconds)) return false;
    const uint32_t length = frameLength(prefix);
    if (length > maxBody) {
        *tooLong = true;
        return false;
    }
    body->resize(length);
    return length == 0 || readExactly(fd, body->data(), length, seconds);
}

bool writeAll(int fd, const std::string& bytes, int seconds) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, seconds)) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace ytchannel
