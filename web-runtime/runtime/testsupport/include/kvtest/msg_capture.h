// Test support shared by the test programs of the proxy's libraries: sets up
// the process's messages once (under a private installation root, with the
// generated catalogs on NLSPATH) and captures every error and warning record
// with its formatted text, so a test can check what was logged.
// Test programs of the utility library alone (no runtime library) define
// KVTEST_MSG_CAPTURE_WEBCORE before including it.
#ifndef KVTEST_MSG_CAPTURE_H
#define KVTEST_MSG_CAPTURE_H

#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_svc.h"
#include "kvtest/remove_at_exit.h"
#ifdef KVTEST_MSG_CAPTURE_WEBCORE
#include "webcore/webmsg.h"
#define KVTEST_MSG_INIT(program) kvwrte_msg_init((program), nullptr)
#else
#include "dvweb/runtime_msg.h"
#define KVTEST_MSG_INIT(program) webmsg_init(program)
#endif

namespace kvtest {

struct Captured {
    unsigned long code;
    std::string text;
};

class MessageCapture {
public:
    // Run once, right after the capture is set up (a test program can pick
    // its locale or capture more severities there).
    static inline void (*onFirstUse)(MessageCapture&) = nullptr;

    // Sets up messages on first use, routes errors and warnings to the
    // capture again (a test may have routed them elsewhere) and clears what
    // earlier records left.
    static MessageCapture& get() {
        static MessageCapture* capture = new MessageCapture();
        capture->route({"ERROR", "WARNING"});
        capture->clear();
        return *capture;
    }

    // Also sends these severities (for example "FATAL") to the capture.
    // Routed by a test (or by a suite's set-up), a severity gets back the
    // routing it had before as that test (suite) ends, so that the tests
    // after it find the routing they would find run alone, whichever order
    // they run in. Routed from onFirstUse, it stays for the whole program.
    void route(std::initializer_list<const char*> severities) {
        Found* scope = currentScope();
        for (const char* severity : severities) {
            if (scope != nullptr) scope->remember(severity);
            const std::string routing = std::string(severity) + ":KVTESTCAPTURE:t";
            unsigned long status = 0;
            kv_svc_routing(routing.c_str(), &status);
            EXPECT_EQ(status, 0u) << routing;
        }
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
    // The routings severities had before the capture took them over, to be
    // put back.
    class Found {
    public:
        // Keeps the severity's present routing, unless this scope already
        // keeps one (the first is what was there before).
        void remember(const char* severity) {
            const std::string prefix = std::string(severity) + ":";
            for (const std::string& kept : routings_) {
                if (kept.compare(0, prefix.size(), prefix) == 0) return;
            }
            kv_svc_string_array_t all{};
            unsigned long status = 0;
            kv_svc_inq_routings(&all, 0, &status);
            if (status != 0) return;
            for (unsigned int i = 0; i < all.count; ++i) {
                if (std::string(all.list[i]).compare(0, prefix.size(), prefix) == 0) routings_.push_back(all.list[i]);
                std::free(all.list[i]);
            }
            std::free(all.list);
        }
        void restore() {
            for (const std::string& routing : routings_) {
                // A route another test added and took away again cannot be
                // put back; the severity keeps the capture then.
                unsigned long status = 0;
                kv_svc_routing(routing.c_str(), &status);
            }
            routings_.clear();
        }

    private:
        std::vector<std::string> routings_;
    };

    // Puts back what a test, and a suite's set-up, routed to the capture.
    class Restorer : public ::testing::EmptyTestEventListener {
    public:
        explicit Restorer(MessageCapture* capture) : capture_(capture) {}
        void OnTestEnd(const ::testing::TestInfo&) override { capture_->test_.restore(); }
        void OnTestSuiteEnd(const ::testing::TestSuite&) override { capture_->suite_.restore(); }

    private:
        MessageCapture* capture_;
    };

    // Where routings made now are to be put back; none from onFirstUse or
    // outside every suite (the program's own choice).
    Found* currentScope() {
        if (programWide_) return nullptr;
        ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
        if (unit->current_test_info() != nullptr) return &test_;
        if (unit->current_test_suite() != nullptr) return &suite_;
        return nullptr;
    }

    MessageCapture() {
        char tmpl[] = "/tmp/kvtest_root.XXXXXX";
        if (mkdtemp(tmpl) != nullptr) {
            root_ = tmpl;
            setenv("KV_INSTALL_ROOT", root_.c_str(), 1);
        }
        unsetenv("KV_SVC_ROUTING_FILE");
        if (const char* nls = std::getenv("KV_TEST_NLS_DIR")) {
            const std::string path = std::string(nls) + "/%L/%N:" + nls + "/C/%N";
            setenv("NLSPATH", path.c_str(), 1);
        }
        KVTEST_MSG_INIT(program_invocation_short_name);
        unsigned long status = 0;
        kv_svc_add_route("KVTESTCAPTURE", this, onOpen, onPrint, onClose, &status);
        EXPECT_EQ(status, 0u);
        ::testing::UnitTest::GetInstance()->listeners().Append(new Restorer(this));
        if (onFirstUse != nullptr) {
            programWide_ = true;
            onFirstUse(*this);
            programWide_ = false;
        }
        if (!root_.empty()) kvtest::removeAtExit(root_);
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
    Found test_;
    Found suite_;
    bool programWide_ = false;
};

}  // namespace kvtest

#endif
