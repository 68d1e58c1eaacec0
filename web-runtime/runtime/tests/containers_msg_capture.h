// Test support for the containers, file and MIME tests: sets up the
// process's messages once (under a private installation root) and captures
// every error and warning record, so tests can check what was logged.
#ifndef DVWEB_TESTS_CONTAINERS_MSG_CAPTURE_H
#define DVWEB_TESTS_CONTAINERS_MSG_CAPTURE_H

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"

namespace containers_test {

struct Captured {
    unsigned long code;
    std::string text;
};

class MessageCapture {
public:
    // Sets up messages on first use; clears what earlier records left.
    static MessageCapture& get() {
        static MessageCapture* capture = new MessageCapture();
        capture->clear();
        return *capture;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }
    std::vector<Captured> records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    std::vector<unsigned long> codes() {
        std::vector<unsigned long> out;
        for (const Captured& c : records()) out.push_back(c.code);
        return out;
    }
    // The formatted text of the first record with this code, or "".
    std::string textOf(unsigned long code) {
        for (const Captured& c : records()) {
            if (c.code == code) return c.text;
        }
        return "";
    }

private:
    MessageCapture() {
        char tmpl[] = "/tmp/dvweb_containers_root.XXXXXX";
        if (mkdtemp(tmpl) != nullptr) {
            root_ = tmpl;
            setenv("KV_INSTALL_ROOT", root_.c_str(), 1);
        }
        setenv("LC_ALL", "C", 1);
        std::setlocale(LC_ALL, "C");
        unsetenv("KV_SVC_ROUTING_FILE");
        if (const char* nls = std::getenv("KV_TEST_NLS_DIR")) {
            const std::string path = std::string(nls) + "/%L/%N:" + nls + "/C/%N";
            setenv("NLSPATH", path.c_str(), 1);
        }
        webmsg_init("dvweb_tests");
        unsigned long status = 0;
        kv_svc_add_route("CAPTURE", this, onOpen, onPrint, onClose, &status);
        EXPECT_EQ(status, 0u);
        for (const char* spec : {"FATAL:CAPTURE:t", "ERROR:CAPTURE:t", "WARNING:CAPTURE:t"}) {
            kv_svc_routing(spec, &status);
            EXPECT_EQ(status, 0u) << spec;
        }
        std::atexit([] {
            std::error_code ec;
            if (!get().root_.empty()) std::filesystem::remove_all(get().root_, ec);
        });
    }

    static void onOpen(const char*, const char*, void* self, void** open_data, int* success) {
        *open_data = self;
        *success = 1;
    }
    static void onPrint(void* self, void*, kv_svc_record_t* record, va_list args) {
        char text[1024];
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(text, sizeof text, record->text != nullptr ? record->text : "", copy);
        va_end(copy);
        auto* capture = static_cast<MessageCapture*>(self);
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->records_.push_back({record->code, text});
    }
    static void onClose(const char*, void*, void*, int* result) {
        if (result != nullptr) *result = 1;
    }

    std::mutex mutex_;
    std::vector<Captured> records_;
    std::string root_;
};

}  // namespace containers_test

#endif
