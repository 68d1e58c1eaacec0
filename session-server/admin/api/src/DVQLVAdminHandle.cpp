/*
 * Builds the stub that carries one attempt of an administration call and keeps the position in the
 * server list. handle() drops the previous stub, makes one for the current URL and, when the
 * manager has TLS settings, has prepareTls() open a fresh toolkit environment, whose handle the
 * stub then gets as text. The toolkit moves its bytes through the two callbacks, which poll the
 * socket before each transfer when a time-out is set. nextServer() moves the position, and the
 * next handle() call picks it up.
 */
#include "DVQLVAdminHandle.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "bexsec_axiscpp/Call.h"

namespace {

// The channel's user data starts with the time-out in seconds (64 bits).
int64_t timeoutOf(const char* user_data) {
    int64_t seconds = 0;
    // Copied with memcpy because a char buffer need not be aligned for a 64-bit integer. Missing
    // user data counts as 0, which ready() takes as no time-out.
    if (user_data != nullptr) memcpy(&seconds, user_data, sizeof seconds);
    return seconds;
}

bool ready(int socket, short event, const char* user_data) {
    const int64_t seconds = timeoutOf(user_data);
    // Zero or less means no wait here; the recv or send that follows then blocks or not as the
    // socket itself is set.
    if (seconds <= 0) return true;
    struct pollfd p = {socket, event, 0};
    // poll takes its time-out as an int of milliseconds, so large values are capped before they
    // overflow it: 30 gives 30000, while 3000000 gives 2000000000.
    const int rc = poll(&p, 1, static_cast<int>(seconds > 2000000 ? 2000000000 : seconds * 1000));
    // poll leaves errno alone when the time runs out, yet the callbacks report a failure as -1
    // with errno.
    if (rc == 0) errno = ETIMEDOUT;
    // A hang-up or socket error counts as ready, so that the following recv or send reports the
    // actual condition.
    return rc > 0 && (p.revents & (event | POLLHUP | POLLERR)) != 0;
}

// The toolkit's I/O: wait for the socket at most the time-out, then one
// receive or send. This toolkit takes -1 with errno for a failure.
int readCallback(int socket, void* buffer, int length, char* user_data) {
    if (socket == 0) {
        errno = EBADF;
        return -1;
    }
    if (!ready(socket, POLLIN, user_data)) return -1;
    return static_cast<int>(recv(socket, buffer, static_cast<size_t>(length), 0));
}

int writeCallback(int socket, void* buffer, int length, char* user_data) {
    if (socket == 0) {
        errno = EBADF;
        return -1;
    }
    if (!ready(socket, POLLOUT, user_data)) return -1;
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would by
    // default end the whole process.
    return static_cast<int>(send(socket, buffer, static_cast<size_t>(length), MSG_NOSIGNAL));
}

const tlk_io_callbacks kIo = {readCallback, writeCallback, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The manager must outlive the handle: manager_ and ssl_ refer into it, and only the time-out is
// copied.
DVQLVAdminHandle::DVQLVAdminHandle(const DVQLVAdminMgr& manager)
    : manager_(manager), ssl_(manager.ssl()), timeout_(manager.timeout()) {}

DVQLVAdminHandle::~DVQLVAdminHandle() { shutdown(); }

// The stub goes before the environment whose handle it was given. With current_ at -1 and
// initialized_ false, handle(), serverURL() and nextServer() return null from then on.
void DVQLVAdminHandle::shutdown() {
    stub_.reset();
    if (environment_ != nullptr) tlk_environment_close(&environment_);
    environment_ = nullptr;
    acceptedDNs_.clear();
    current_ = -1;
    initialized_ = false;
}

const char* DVQLVAdminHandle::serverURL() const {
    const auto& urls = manager_.urls();
    return current_ >= 0 && static_cast<size_t>(current_) < urls.size() ? urls[static_cast<size_t>(current_)].c_str()
                                                                        : nullptr;
}

// With three URLs and current_ at 1, successive calls on one context move to 2, then 0, then back
// to 1, where the result is null. With a single URL the first call already returns null.
const char* DVQLVAdminHandle::nextServer(ServerContext& context) {
    const int count = static_cast<int>(manager_.urls().size());
    if (count == 0 || current_ < 0) return nullptr;
    if (context.start == -1) context.start = current_;
    current_ = (current_ + 1) % count;
    if (current_ == context.start) return nullptr;
    return serverURL();
}

// The toolkit's steps, in this order. TLS 1.0 and 1.1 and the suites of the
// list are asked for as the service's clients always have; this toolkit
// offers TLS 1.2 and later and its own suites only (never DES or 3DES), and
// the engine checks the server's chain and its name (the URL's host, or
// the configured server subjects).
int DVQLVAdminHandle::prepareTls() {
    if (environment_ != nullptr) tlk_environment_close(&environment_);
    int rc = tlk_environment_open(&environment_);
    if (rc != TLK_OK) {
        environment_ = nullptr;
        return rc;
    }
    // A braced list evaluates its calls from left to right, and all of them run even after one
    // fails; the loop below returns the first failure.
    const int steps[] = {
        tlk_attribute_set_buffer(environment_, TLK_KEYRING_FILE, ssl_->keyFile.c_str(), 0),
        tlk_attribute_set_buffer(environment_, TLK_KEYRING_STASH_FILE, ssl_->stashFile.c_str(), 0),
        tlk_attribute_set_buffer(environment_, TLK_KEYRING_LABEL, ssl_->hasLabel ? ssl_->label.c_str() : "", 0),
        tlk_attribute_set_enum(environment_, TLK_PROTOCOL_SSLV2, TLK_PROTOCOL_SSLV2_OFF),
        tlk_attribute_set_enum(environment_, TLK_PROTOCOL_SSLV3, TLK_PROTOCOL_SSLV3_OFF),
        tlk_attribute_set_enum(environment_, TLK_PROTOCOL_TLSV1, TLK_PROTOCOL_TLSV1_ON),
        tlk_attribute_set_buffer(environment_, TLK_V3_CIPHER_SPECS, "352F0A09", 0),
        tlk_attribute_set_enum(environment_, TLK_PROTOCOL_TLSV11, TLK_PROTOCOL_ON),
        tlk_attribute_set_enum(environment_, TLK_PROTOCOL_TLSV12, TLK_PROTOCOL_ON),
        ssl_->fips ? tlk_attribute_set_enum(environment_, TLK_SSL_FIPS_MODE_PROCESSING, TLK_FIPS_MODE_ON) : TLK_OK,
        tlk_attribute_set_enum(environment_, ssl_->nist ? TLK_NIST_SP800_131A_STRICT : TLK_NIST_COMPLIANCE_DEFAULT,
                               TLK_PROTOCOL_ON),
        tlk_attribute_set_numeric_value(environment_, TLK_TLS_CBCPROTECTION_METHOD,
                                        TLK_TLS_CBCPROTECTION_METHOD_ONEBYTEFRAGMENT),
        tlk_attribute_set_callback(environment_, TLK_IO_CALLBACK, &kIo),
    };
    for (int step : steps) {
        if (step != TLK_OK) {
            tlk_environment_close(&environment_);
            environment_ = nullptr;
            return step;
        }
    }
    rc = tlk_environment_init(environment_);
    if (rc != TLK_OK) {
        tlk_environment_close(&environment_);
        environment_ = nullptr;
    }
    return rc;
}

// Null with *status 0 means that there is no current server or the handle was shut down; any other
// status comes from prepareTls().
dvqlv_admin::VUruzAdmin* DVQLVAdminHandle::handle(unsigned long* status) {
    *status = 0;
    stub_.reset();
    const char* url = serverURL();
    if (!initialized_ || url == nullptr) return nullptr;
    stub_ = std::make_unique<dvqlv_admin::VUruzAdmin>(url, ssl_ != nullptr ? bexsec_axiscpp::APTHTTPS
                                                                          : bexsec_axiscpp::APTHTTP1_1);
    stub_->setTransportTimeout(timeout_);
    if (ssl_ == nullptr) return stub_.get();
    if (const int rc = prepareTls(); rc != TLK_OK) {
        *status = static_cast<unsigned long>(rc);
        stub_.reset();
        return nullptr;
    }
    char secure[40];
    snprintf(secure, sizeof secure, "0x%lx", reinterpret_cast<unsigned long>(environment_));
    stub_->SetSecure(secure, nullptr);
    if (!ssl_->serverDNs.empty()) {
        // The property carries only the address of the pointer array, so the array is a member and
        // has to stay unchanged while the stub is in use.
        acceptedDNs_.clear();
        for (const std::string& dn : ssl_->serverDNs) acceptedDNs_.push_back(dn.c_str());
        acceptedDNs_.push_back(nullptr);
        snprintf(validDns_, sizeof validDns_, "valid-dns=0x%lx", reinterpret_cast<unsigned long>(acceptedDNs_.data()));
        stub_->getCall()->setTransportProperty(bexsec_axiscpp::VALID_DNS_PROPERTY, validDns_);
    }
    return stub_.get();
}
