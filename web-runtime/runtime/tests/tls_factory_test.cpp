// The listening TLS factory serves `openssl s_client` on 127.0.0.1 with the
// labelled certificate of its key database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dvweb/SSLFactory.h"
#include "kvtest/free_port.h"
#include "kvtest/msg_capture.h"
#include "tls_test_pki.h"

namespace {

TEST(SslFactory, ServesSClientWithTheLabelledCertificate) {
    kvtest::MessageCapture::get();
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "needs the openssl command";
    char pattern[] = "/tmp/tls_factory_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    tlstest::KeyPair ca = tlstest::make_cert({{"O", "Kv Test"}, {"CN", "Factory CA"}}, nullptr, true, 1);
    tlstest::KeyPair first = tlstest::make_cert({{"O", "Kv Test"}, {"CN", "first"}}, &ca, false, 2);
    tlstest::KeyPair chosen = tlstest::make_cert({{"O", "Kv Test"}, {"CN", "chosen"}}, &ca, false, 3);
    tlstest::write_key_database(dir + "/keys.p12", "pw", {{"first", &first}, {"chosen", &chosen}}, {&ca});

    const int port = kvtest::free_port();
    // The label names the second entry of the database, so a factory that simply took the first
    // certificate would fail the check of the subject below.
    SSLFactory listening(static_cast<uint16_t>(port), (dir + "/keys.p12").c_str(), "pw", "chosen");
    // The factory is started before the thread and the client, so the port is already listening
    // when s_client connects.
    ASSERT_EQ(listening.startFactory(), 0u);
    // Serves a single connection: it echoes what the first read brings and then deletes the
    // stream, which belongs to the caller of nextStream(). Closing it is what lets s_client
    // finish.
    std::thread server([&] {
        DuplexByteStream* stream = nullptr;
        if (listening.nextStream(&stream) != 0 || stream == nullptr) return;
        char buffer[64];
        size_t got = 0;
        if (stream->doRead(buffer, sizeof buffer, &got) == 0 && got > 0) {
            size_t taken = 0;
            stream->doWrite(buffer, got, &taken);
        }
        delete stream;
    });
    const std::string out = dir + "/out";
    // The input ends right after the one line, and -ign_eof keeps s_client connected until the
    // reply has come. timeout bounds the wait if it never does.
    const std::string command = "echo factory-ping | timeout 20 openssl s_client -connect 127.0.0.1:" +
                                std::to_string(port) + " -ign_eof > '" + out + "' 2>&1";
    (void)std::system(command.c_str());
    server.join();
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("CN = chosen"), std::string::npos) << text.str();
    // s_client does not print its own input, so the word can only be in the output because the
    // server sent it back.
    EXPECT_NE(text.str().find("factory-ping"), std::string::npos) << text.str();
    EXPECT_EQ(listening.stopFactory(), 0u);
    (void)std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
