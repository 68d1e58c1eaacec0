/*
 * Sends one ready-made request over a connected descriptor and reads the answer, in the clear or
 * through the TLS toolkit, and builds the basic-authentication header line for such a request.
 * dvw_soap_ping_exchange() picks the path from the configuration, and both paths return 0 or a
 * message code. At most limit bytes are read, and no terminator is added to them here.
 */
#include "dvwsoap/dvw_soap_ping_exchange.h"

#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dvwsoap/DVWSOAPHandleConfig.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "tlk/tlk.h"
#include "webcore/dvw_base64.h"
#include "webcore/kvw_net.h"
#include "wyt_msgs.h"

namespace {

// failed names the first toolkit call that went wrong. It makes the later steps skip, keeps rc
// belonging to that call and lets one place close the socket.
unsigned long exchangeOverTls(const DVWSOAPHandleConfig* config, int fd, const std::string& request, char* buffer,
                              int limit, int* got, DVWSOAPTrace* trace) {
    const int timeout = config->timeout();
    tlk_soc_handle soc = nullptr;
    const char* failed = nullptr;
    int rc = tlk_secure_soc_open(config->environment(), &soc);
    if (rc != TLK_OK) failed = "tlk_secure_soc_open";
    if (failed == nullptr) {
        // The toolkit takes the read and write time-out as user data.
        const uint64_t seconds = static_cast<uint64_t>(timeout > 0 ? timeout : 0);
        // A time-out of zero or less goes in as 0, which the wait callback takes as no limit.
        char userData[sizeof seconds];
        std::memcpy(userData, &seconds, sizeof seconds);
        rc = tlk_attribute_set_buffer(soc, TLK_USER_DATA, userData, static_cast<int>(sizeof userData));
        if (rc != TLK_OK) failed = "tlk_attribute_set_buffer";
    }
    if (failed == nullptr && (rc = tlk_attribute_set_numeric_value(soc, TLK_FD, fd)) != TLK_OK)
        failed = "tlk_attribute_set_numeric_value";
    if (failed == nullptr && (rc = tlk_secure_soc_init(soc)) != TLK_OK) failed = "tlk_secure_soc_init";
    int taken = 0;
    if (failed == nullptr &&
        (rc = tlk_secure_soc_write(soc, request.data(), static_cast<int>(request.size()), &taken)) != TLK_OK)
        failed = "tlk_secure_soc_write";
    if (failed == nullptr && (rc = tlk_secure_soc_read(soc, buffer, limit, got)) != TLK_OK)
        failed = "tlk_secure_soc_read";
    if (soc != nullptr) tlk_secure_soc_close(&soc);
    if (failed == nullptr) return 0;
    DVWSOAP_TRACE(trace, 3, "AN SSL toolkit failure occured while calling %s. Error: %s.\n", failed,
                  tlk_strerror(rc));
    return QNFYT1217W;
}

}  // namespace

unsigned long dvw_soap_ping_exchange(const DVWSOAPHandleConfig* config, int fd, const std::string& request,
                                     char* buffer, int limit, int* got, DVWSOAPTrace* trace) {
    *got = 0;
    if (config->secure()) return exchangeOverTls(config, fd, request, buffer, limit, got, trace);
    const int timeout = config->timeout();
    timeval wait{timeout, 0};
    const ssize_t written =
        kvw_timed_write(fd, request.data(), request.size(), 0, timeout > 0 ? &wait : nullptr, nullptr);
    // The cast keeps the comparison signed: a negative result, compared as size_t, would look like
    // a complete write.
    if (written < static_cast<ssize_t>(request.size())) return QNFYT1056E;
    const ssize_t read =
        kvw_timed_read(fd, buffer, static_cast<size_t>(limit), 0, timeout > 0 ? &wait : nullptr, nullptr);
    // A read that brings no byte counts as a failure too.
    if (read <= 0) return QNFYT1055E;
    *got = static_cast<int>(read);
    return 0;
}

// Gives an empty string when user or password is empty or the encoding fails. User u with password
// p makes the line Authorization: Basic dTpw, with its line end.
std::string dvw_soap_ping_authorization(const DVWSOAPHandleConfig* config) {
    std::string authorization;
    if (*config->user() == '\0' || *config->password() == '\0') return authorization;
    std::string pair = std::string(config->user()) + ":" + config->password();
    char* encoded = base64_std_encode(pair.data(), pair.size());
    // explicit_bzero, unlike memset, is not optimized away for a string that is not read again.
    explicit_bzero(pair.data(), pair.size());
    if (encoded != nullptr) {
        authorization = std::string("Authorization: Basic ") + encoded + "\r\n";
        explicit_bzero(encoded, std::strlen(encoded));
        std::free(encoded);
    }
    return authorization;
}
