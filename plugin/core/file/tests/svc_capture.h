// Captures the errors and warnings the plug-in library logs, with their
// texts formatted where they hold only byte-string and number inserts.
#ifndef ZKN_TEST_SVC_CAPTURE_H
#define ZKN_TEST_SVC_CAPTURE_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_svc.h"

namespace zkntest {

class SvcCapture {
public:
    struct Record {
        unsigned long code;
        std::string text;
    };

    // Routes errors and warnings here and forgets earlier records.
    static SvcCapture& get() {
        static SvcCapture* capture = new SvcCapture();
        for (const char* routing : {"ERROR:ZKNTESTCAPTURE:t", "WARNING:ZKNTESTCAPTURE:t"}) {
            unsigned long status = 0;
            kv_svc_routing(routing, &status);
            EXPECT_EQ(status, 0u) << routing;
        }
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->records_.clear();
        return *capture;
    }

    std::vector<unsigned long> codes() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<unsigned long> out;
        for (const Record& r : records_) out.push_back(r.code);
        return out;
    }
    std::string textOf(unsigned long code) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Record& r : records_)
            if (r.code == code) return r.text;
        return "";
    }

private:
    SvcCapture() {
        unsigned long status = 0;
        if (kv_zkn_svc_handle == nullptr) kv_svc_init(0, &status);
        kv_svc_add_route("ZKNTESTCAPTURE", this, onOpen, onPrint, onClose, &status);
        EXPECT_EQ(status, 0u);
    }
    static void onOpen(const char*, const char*, void* self, void** openData, int* success) {
        *openData = self;
        *success = 1;
    }
    static void onPrint(void* self, void*, kv_svc_record_t* record, va_list args) {
        std::string text;
        const char* format = record->text != nullptr ? record->text : "";
        // 16-bit inserts are not for the C library's printf.
        if (std::strstr(format, "%S") == nullptr) {
            char buffer[2048];
            va_list copy;
            va_copy(copy, args);
            std::vsnprintf(buffer, sizeof buffer, format, copy);
            va_end(copy);
            text = buffer;
        }
        auto* capture = static_cast<SvcCapture*>(self);
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->records_.push_back({record->code, text});
    }
    static void onClose(const char*, void*, void*, int* result) {
        if (result != nullptr) *result = 1;
    }

    std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace zkntest

#endif
