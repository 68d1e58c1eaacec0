// Test support for the URL coding tests: settings that are restored when a
// test ends, and a capture of the error messages the decoders log.
#ifndef HTTP_PROTOCOL_TESTS_URL_TEST_SUPPORT_H
#define HTTP_PROTOCOL_TESTS_URL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "http/url_settings.h"
#include "kv/kv_svc.h"
#include "dvweb/runtime_msg.h"

namespace url_test {

// Changes the URL settings for one scope.
class SettingsScope {
public:
    SettingsScope() : saved_(url_coding_settings()) {}
    ~SettingsScope() { url_coding_settings_set(saved_); }
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;
    template <typename Change>
    explicit SettingsScope(Change change) : saved_(url_coding_settings()) {
        UrlCodingSettings s = saved_;
        change(s);
        url_coding_settings_set(s);
    }

private:
    UrlCodingSettings saved_;
};

// The codes of every error and warning record logged since the last get().
class MessageCapture {
public:
    static MessageCapture& get() {
        static MessageCapture* capture = new MessageCapture();
        capture->clear();
        return *capture;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.clear();
    }
    std::vector<unsigned long> codes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }

private:
    MessageCapture() {
        char tmpl[] = "/tmp/url_tests_root.XXXXXX";
        if (mkdtemp(tmpl) != nullptr) {
            root_ = tmpl;
            setenv("KV_INSTALL_ROOT", root_.c_str(), 1);
        }
        unsetenv("KV_SVC_ROUTING_FILE");
        if (const char* nls = std::getenv("KV_TEST_NLS_DIR")) {
            const std::string path = std::string(nls) + "/%L/%N:" + nls + "/C/%N";
            setenv("NLSPATH", path.c_str(), 1);
        }
        webmsg_init("url_tests");
        unsigned long status = 0;
        kv_svc_add_route("URLCAPTURE", this, onOpen, onPrint, onClose, &status);
        EXPECT_EQ(status, 0u);
        for (const char* spec : {"ERROR:URLCAPTURE:t", "WARNING:URLCAPTURE:t"}) {
            kv_svc_routing(spec, &status);
            EXPECT_EQ(status, 0u) << spec;
        }
        std::atexit([] {
            std::error_code ec;
            if (!get().root_.empty()) std::filesystem::remove_all(get().root_, ec);
        });
    }
    static void onOpen(const char*, const char*, void* self, void** openData, int* success) {
        *openData = self;
        *success = 1;
    }
    static void onPrint(void* self, void*, kv_svc_record_t* record, va_list) {
        auto* capture = static_cast<MessageCapture*>(self);
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->codes_.push_back(record->code);
    }
    static void onClose(const char*, void*, void*, int* result) {
        if (result != nullptr) *result = 1;
    }

    std::mutex mutex_;
    std::vector<unsigned long> codes_;
    std::string root_;
};

// Takes ownership of a decoder's result; "<NULL>" for NULL.
inline std::string take(char* text) {
    if (text == nullptr) return "<NULL>";
    std::string out(text);
    free(text);
    return out;
}

}  // namespace url_test

#endif
