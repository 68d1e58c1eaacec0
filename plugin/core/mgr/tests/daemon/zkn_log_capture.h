// Captures the error, warning and notice records of the daemon's utilities
// (the plug-in's message handle) so a test can check what was logged.
#ifndef ZKN_LOG_CAPTURE_H
#define ZKN_LOG_CAPTURE_H

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_svc.h"

namespace zkntest {

class LogCapture {
public:
    static LogCapture& get() {
        static LogCapture* capture = new LogCapture();
        capture->route();
        capture->clear();
        return *capture;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.clear();
        texts_.clear();
        severities_.clear();
        subcomponents_.clear();
    }
    std::vector<unsigned long> codes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }
    bool has(unsigned long code) {
        auto all = codes();
        return std::find(all.begin(), all.end(), code) != all.end();
    }
    /* Every text logged with the code, in order. */
    std::vector<std::string> textsOf(unsigned long code) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (size_t i = 0; i < codes_.size(); ++i)
            if (codes_[i] == code) out.push_back(texts_[i]);
        return out;
    }
    std::string textOf(unsigned long code) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < codes_.size(); ++i)
            if (codes_[i] == code) return texts_[i];
        return "";
    }

    /* The severity (svc_c_sev_*) and the sub-component (its index in the
     * component's table) of the first record with the code; ~0u when none. */
    unsigned severityOf(unsigned long code) { return fieldOf(code, severities_); }
    unsigned subcomponentOf(unsigned long code) { return fieldOf(code, subcomponents_); }

private:
    unsigned fieldOf(unsigned long code, const std::vector<unsigned>& field) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < codes_.size(); ++i)
            if (codes_[i] == code) return field[i];
        return ~0u;
    }
    LogCapture() {
        unsigned long status = 0;
        // The plug-in's message handle, as the daemon program registers it.
        kv_svc_init(0, &status);
        EXPECT_EQ(status, 0u);
        kv_svc_add_route("ZKNTESTCAPTURE", this, onOpen, onPrint, onClose, &status);
        EXPECT_EQ(status, 0u);
    }
    // Routed again on every use: another capture may have taken the routes.
    void route() {
        unsigned long status = 0;
        for (const char* routing : {"ERROR:ZKNTESTCAPTURE:t", "WARNING:ZKNTESTCAPTURE:t", "NOTICE:ZKNTESTCAPTURE:t"}) {
            kv_svc_routing(routing, &status);
            EXPECT_EQ(status, 0u) << routing;
        }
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
        auto* capture = static_cast<LogCapture*>(self);
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->codes_.push_back(record->code);
        capture->texts_.push_back(text);
        capture->severities_.push_back(record->attributes & svc_c_sev_mask);
        capture->subcomponents_.push_back(record->table_index);
    }
    static void onClose(const char*, void*, void*, int* result) {
        if (result != nullptr) *result = 1;
    }

    std::mutex mutex_;
    std::vector<unsigned long> codes_;
    std::vector<std::string> texts_;
    std::vector<unsigned> severities_;
    std::vector<unsigned> subcomponents_;
};

}  // namespace zkntest

#endif
