// Test support for the HTTP message-model tests: sets up the process's
// messages once (under a private installation root) and captures error and
// warning records with their formatted text.
#ifndef HTTP_PROTOCOL_TESTS_HTTP_MSG_CAPTURE_H
#define HTTP_PROTOCOL_TESTS_HTTP_MSG_CAPTURE_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"

namespace http_test {

struct Captured {
    unsigned long code;
    std::string text;
};

class MessageCapture {
public:
    // Sets up messages on first use and clears earlier records.
    static MessageCapture& get() {
        static MessageCapture* capture = new MessageCapture();
        capture->route();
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

private:
    MessageCapture() {
        char tmpl[] = "/tmp/http_model_tests.XXXXXX";
        if (mkdtemp(tmpl) != nullptr) {
            root_ = tmpl;
            setenv("KV_INSTALL_ROOT", root_.c_str(), 1);
        }
        unsetenv("KV_SVC_ROUTING_FILE");
        if (const char* nls = std::getenv("KV_TEST_NLS_DIR")) {
            const std::string path = std::string(nls) + "/%L/%N:" + nls + "/C/%N";
            setenv("NLSPATH", path.c_str(), 1);
        }
        webmsg_init("http_model_tests");
        unsigned long status = 0;
        kv_svc_add_route("HTTPCAPTURE", this, onOpen, onPrint, onClose, &status);
        EXPECT_EQ(status, 0u);
        std::atexit([] {
            std::error_code ec;
            if (!get().root_.empty()) std::filesystem::remove_all(get().root_, ec);
        });
    }

    // Other test files of this executable may route errors to a capture of
    // their own; keep theirs and add ours, so either can run first.
    void route() {
        for (const char* severity : {"ERROR", "WARNING"}) {
            std::string routing = std::string(severity) + ":HTTPCAPTURE:t";
            if (current(severity).find("URLCAPTURE") != std::string::npos) routing += ";URLCAPTURE:t";
            unsigned long status = 0;
            kv_svc_routing(routing.c_str(), &status);
            EXPECT_EQ(status, 0u) << routing;
        }
    }

    static std::string current(const std::string& severity) {
        kv_svc_string_array_t routings{};
        unsigned long status = 0;
        kv_svc_inq_routings(&routings, 0, &status);
        std::string found;
        for (unsigned int i = 0; i < routings.count; ++i) {
            const std::string text = routings.list[i] != nullptr ? routings.list[i] : "";
            if (text.rfind(severity + ":", 0) == 0) found = text;
            free(routings.list[i]);
        }
        free(routings.list);
        return found;
    }

    static void onOpen(const char*, const char*, void* self, void** openData, int* success) {
        *openData = self;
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

}  // namespace http_test

#endif
