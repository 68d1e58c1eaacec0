// The OpenSSL error queue of a serving thread, as requests' coroutines take
// turns on it: a request parked inside a toolkit call finds what that call
// queued before it parked, and never what another request left there.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kv/fiber/fiber.h"
#include "kv/fiber/serving_loop.h"

namespace {

TEST(TlsErrorQueue, TravelsWithTheCoroutineAcrossAPark) {
    kv::fiber::Loop loop;
    unsigned long parkedFirst = 0;
    unsigned long parkedThen = 1;
    unsigned long otherSawOnStart = 1;
    unsigned long otherSawAfter = 1;
    // Queues an error as a toolkit call does before its read callback
    // parks, then parks; the other request runs meanwhile.
    loop.spawn([&] {
        ERR_clear_error();
        ERR_raise_data(ERR_LIB_SSL, SSL_R_BAD_LENGTH, "record %d", 7);
        kv::fiber::yield();
        const char* data = nullptr;
        int flags = 0;
        parkedFirst = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
        EXPECT_TRUE((flags & ERR_TXT_STRING) != 0 && data != nullptr && std::string(data) == "record 7");
        parkedThen = ERR_get_error();
    });
    // Starts with an empty queue, and leaves an error behind as careless
    // code would: the parked request must not see it.
    loop.spawn([&] {
        otherSawOnStart = ERR_peek_error();
        ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
        kv::fiber::yield();
        otherSawAfter = ERR_get_error();
    });
    std::thread runner([&] { loop.run(); });
    loop.stop();
    runner.join();
    EXPECT_EQ(ERR_GET_LIB(parkedFirst), ERR_LIB_SSL);
    EXPECT_EQ(ERR_GET_REASON(parkedFirst), SSL_R_BAD_LENGTH);
    EXPECT_EQ(parkedThen, 0u);
    EXPECT_EQ(otherSawOnStart, 0u);
    EXPECT_EQ(ERR_GET_LIB(otherSawAfter), ERR_LIB_X509);
    EXPECT_EQ(ERR_GET_REASON(otherSawAfter), X509_R_CERT_ALREADY_IN_HASH_TABLE);
}

}  // namespace
