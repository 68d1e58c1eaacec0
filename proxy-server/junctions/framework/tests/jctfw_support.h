// Test support for the junction framework: a private junction database
// directory and document root per test, the interface set up over them,
// local junction records, and a counting junction kind that shows when the
// framework deletes a junction object.
#ifndef JCTFW_TESTS_SUPPORT_H
#define JCTFW_TESTS_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../http/protocol/tests/http_msg_capture.h"
#include "junctions/Junction.h"
#include "junctions/JunctionTable.h"
#include "junctions/LocalJunction.h"
#include "junctions/jct_interface.h"
#include "junctions/jct_status.h"
#include "junctions/junctionDb.h"
#include "server/config/kx_config.h"

namespace jctfw {

inline std::string makeTempDir(const char* tag) {
    std::string templ = std::string(std::filesystem::temp_directory_path()) + "/jctfw_" + tag + ".XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    char* made = mkdtemp(buffer.data());
    EXPECT_NE(made, nullptr);
    return made != nullptr ? made : "";
}

inline char* dup(const char* s) { return s != nullptr ? strdup(s) : nullptr; }

// A record that frees itself.
struct Record {
    tarv_jct_s_t r{};
    Record() = default;
    ~Record() { jct_destroy(&r); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

inline void fillLocal(Record& rec, const char* point, const char* dir, uint32_t flags = 0,
                      const char* vhost = nullptr) {
    rec.r.jct_point = dup(point);
    rec.r.type = JCT_TYPE_LOCAL;
    rec.r.local.local_dir = dup(dir);
    rec.r.local.flags = flags;
    rec.r.local.virtual_host = dup(vhost);
}

// A local junction whose destruction is counted.
struct CountingJunction : LocalJunction {
    static inline std::atomic<int> destroyed{0};
    explicit CountingJunction(const char* point) : LocalJunction(point) {}
    ~CountingJunction() override { destroyed.fetch_add(1); }
};

struct CountingFactory : JunctionFactory {
    bool handlesJunctionType(uint32_t type) const override { return type == JCT_TYPE_LOCAL; }
    Junction* newJunction(const char* point, uint32_t) override { return new CountingJunction(point); }
};

// The interface over a private database directory and document root.
class InterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_ = &http_test::MessageCapture::get();
        root_ = makeTempDir("root");
        db_ = root_ + "/jct";
        docs_ = root_ + "/docs";
        std::filesystem::create_directories(db_);
        std::filesystem::create_directories(docs_);
        kxcfg.junction_junction_db = db_.data();
        kxcfg.content_doc_root = docs_.data();
        kxcfg.junction_disable_local_junctions = 0;
        kxcfg.junction_delete_timeout = 0;
        kxcfg.junction_ping_method = const_cast<char*>("HEAD");
    }
    void TearDown() override {
        unsigned long st = 0;
        jct_close(&st);
        kxcfg.junction_junction_db = nullptr;
        kxcfg.content_doc_root = nullptr;
        kxcfg.junction_ping_method = nullptr;
        std::filesystem::remove_all(root_);
    }
    void setup() {
        unsigned long st = 1;
        jct_setup(&st);
        ASSERT_EQ(st, 0u);
    }
    // Adds a local junction through the live table.
    void addLocal(const char* point, const char* dir) {
        Record rec;
        fillLocal(rec, point, dir);
        unsigned long st = 1;
        jct_set(&rec.r, 0, &st);
        ASSERT_EQ(st, 0u) << point;
    }
    // Writes a definition straight into the database directory.
    void writeDef(const char* point, const char* dir, uint32_t flags = 0, uint32_t type = JCT_TYPE_LOCAL,
                  const char* vhost = nullptr) {
        junctionDb db(db_.c_str());
        Record rec;
        fillLocal(rec, point, dir, flags, vhost);
        rec.r.type = type;
        unsigned long st = 1;
        db.add_jct(&rec.r, rec.r.jct_point, &st);
        ASSERT_EQ(st, 0u) << point;
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(db_)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> points(int kind = 0) {
        std::vector<std::string> list;
        unsigned long st = 1;
        jct_list_points(kind, true, &list, &st);
        EXPECT_EQ(st, 0u);
        return list;
    }
    bool logged(unsigned long code) {
        for (unsigned long c : capture_->codes())
            if (c == code) return true;
        return false;
    }

    http_test::MessageCapture* capture_ = nullptr;
    std::string root_, db_, docs_;
};

// Waits (without a time limit: the test runner bounds the run) until the
// condition holds.
template <typename F>
void waitUntil(F condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace jctfw

#endif
