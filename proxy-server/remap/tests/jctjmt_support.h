// Test support for the junction mapping table and the client-side search:
// the junction interface over a private database with a mapping file of the
// test's making, and the map's answers as plain values.
#ifndef REMAP_TESTS_JCTJMT_SUPPORT_H
#define REMAP_TESTS_JCTJMT_SUPPORT_H

#include <cstdlib>
#include <fstream>
#include <string>

#include "../../junctions/framework/tests/jctfw_support.h"
#include "remap/JuncMapTable.h"

namespace jctjmt {

class MapTest : public jctfw::InterfaceTest {
  protected:
    // The settings as they were before the interface's set-up: they hold
    // texts that are not the configuration's own (the database directory,
    // a literal ping method), which must not outlive the test.
    void SetUp() override {
        saved_ = kxcfg;
        InterfaceTest::SetUp();
        // The table's load messages are notices.
        capture_->route({"NOTICE"});
        mapFile_ = root_ + "/jmt.conf";
        kxcfg.junction_jmt_map = mapFile_.data();
    }
    void TearDown() override {
        InterfaceTest::TearDown();
        kxcfg = saved_;
    }

    void writeMap(const std::string& text) {
        std::ofstream out(mapFile_, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // The junction point the table maps the path to, "" when none.
    static std::string mapped(const char* path) {
        char* point = nullptr;
        const bool found = jmt_request_resolve(path, &point);
        std::string out = found && point != nullptr ? point : "";
        std::free(point);
        return out;
    }

    static unsigned long reload() {
        unsigned long st = 1;
        jct_jmt_load(&st);
        return st;
    }

    KxConfig saved_;
    std::string mapFile_;
};

}  // namespace jctjmt

#endif
