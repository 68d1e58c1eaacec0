// Function-level support for the page tests: a private page tree, a request
// handle with its pool, requests built in the test, and the body of a
// response as text.
#ifndef KX_TEMPLATES_TESTS_TEMPLATES_TEST_SUPPORT_H
#define KX_TEMPLATES_TESTS_TEMPLATES_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "templates/clientpipe/ClientOutputInfo.h"
#include "templates/custom_redirect.h"
#include "templates/locale_dir.h"

namespace templates_test {

// The parent directories come first because ofstream does not create them. The stream is a
// temporary, so the file is closed and complete when the function returns.
inline void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads until doRead reports an error or delivers nothing. An error is not passed on: the caller
// gets the text read up to then.
inline std::string body_of(HTTPResponse& response) {
    std::string out;
    char buffer[4096];
    for (;;) {
        size_t got = 0;
        if (response.body.doRead(buffer, sizeof buffer, &got) != 0 || got == 0) break;
        out.append(buffer, got);
    }
    return out;
}

// "NAME=value" lines of a page into a map.
inline std::map<std::string, std::string> lines_of(const std::string& body) {
    // A line is split at its first "=", so "A=b=c" gives "b=c" for "A". Lines without "=" are left
    // out, and the last of several lines with the same name wins.
    std::map<std::string, std::string> out;
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// A page tree below a private directory, configured as error-dir and
// mgt-pages-root; the configuration is reset around each test.
class PageTest : public ::testing::Test {
protected:
    // The resets come before the assignments, since a later reset would undo the directories and
    // the host name set here.
    void SetUp() override {
        kvtest::MessageCapture::get();
        // mkdtemp writes the final name into this buffer, so it has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/templates_test_XXXXXX";
        root_ = mkdtemp(pattern);
        kx_config_reset();
        kx_config_options_reset();
        custom_redirect_reset();
        set_fallback_locale("");
        // The joined path is a temporary that ends with this statement, so the configuration needs
        // a copy; a bare c_str() would dangle.
        kxcfg.content_error_dir = strdup((root_ + "/errors").c_str());
        kxcfg.acnt_mgt_mgt_pages_root = strdup((root_ + "/html").c_str());
        kxcfg.fq_host_name = strdup("proxy.example");
        h_.flags = H_FLAG_KEEPALIVE;
    }
    void TearDown() override {
        hfreeall(&h_);
        kx_config_options_reset();
        kx_config_reset();
        custom_redirect_reset();
        set_fallback_locale("");
        // With an error_code, remove_all does not throw, so a tree that cannot be removed does not
        // fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    void errorPage(const std::string& relative, const std::string& text) {
        write(root_ + "/errors/" + relative, text);
    }
    void mgtPage(const std::string& relative, const std::string& text) {
        write(root_ + "/html/" + relative, text);
    }

    // A parsed request: method, target, header lines ("Name: value").
    void request(const char* method, const char* target, std::initializer_list<const char*> headers = {},
                 const char* version = "HTTP/1.1") {
        // Without this, a second call in the same test would still carry the headers of the first.
        request_.clear();
        request_.method = method;
        request_.version = version;
        // A failed ASSERT leaves this function only: the calling test runs on, with a request that
        // has no headers.
        ASSERT_EQ(request_.url.buildUrl(target), 0u) << target;
        for (const char* line : headers) {
            const std::string text(line);
            const size_t colon = text.find(':');
            // Each line needs its colon. Without one, npos + 1 wraps to 0 and the whole line
            // becomes both name and value.
            std::string value = text.substr(colon + 1);
            while (!value.empty() && value[0] == ' ') value.erase(0, 1);
            request_.headers.put(text.substr(0, colon).c_str(), value.c_str());
        }
    }

    std::string root_;
    h_s_t h_;
    HTTPRequest request_;
    HTTPResponse response_{0};
    ClientOutputInfo info_;
};

}  // namespace templates_test

#endif
