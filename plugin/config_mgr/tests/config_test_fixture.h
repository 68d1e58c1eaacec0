// A manager over a configuration file written by the test.
#ifndef ZKN_CONFIG_TEST_FIXTURE_H
#define ZKN_CONFIG_TEST_FIXTURE_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../../core/file/tests/svc_capture.h"
#include "zkn/zkn_config_mgr.h"

// Gives each test its own directory, file and manager. A test calls load() first, then registers
// schemas and reads through mgr_. A further load() starts over and invalidates the schema pointers
// obtained before it.
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zkn_cfg_test.XXXXXX";
        // mkdtemp() fills in the X characters in place, so the template must be a writable array.
        // A fatal failure here keeps the test body from running.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        capture_ = &zkntest::SvcCapture::get();
    }
    void TearDown() override {
        mgr_.shutdown();
        // With an error code passed in, a failed removal does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Writes the file and (re)initialises the manager over it.
    void load(const std::string& text) {
        path_ = dir_ + "/kvsarnik.conf";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before initialize() reads it.
        std::ofstream(path_) << text;
        // A failure returns from load() alone; the calling test goes on.
        ASSERT_EQ(mgr_.initialize(path_.c_str()), 0u);
    }
    // Builds a schema from rows of stanza, key, qualified and default, and registers it. The
    // position of a row is the index that loadData() takes.
    ZKNConfigEntriesSchema* entries(const char* qualifier,
                                    std::initializer_list<std::tuple<const char*, const char*, bool, const char*>> rows,
                                    const char* name = "test") {
        auto* schema = new ZKNConfigEntriesSchema(name);
        if (qualifier != nullptr) schema->setQualifier(qualifier);
        for (const auto& [stanza, key, qualified, fallback] : rows) {
            auto* e = new ZKNConfigSchemaEntry;
            e->set(stanza, key, qualified, fallback);
            schema->addEntry(e);
        }
        // Registered without validation, so that no warnings of unknown keys get into the captured
        // messages.
        mgr_.registerSchema(schema, nullptr, false);
        return schema;
    }
    template <class S>
    static std::string dumpOf(const S& schema) {
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        schema.dumpSchema(out);
        fclose(out);
        std::string result(text, size);
        free(text);
        return result;
    }

    std::string dir_;
    std::string path_;
    ZKNConfigMgr mgr_;
    zkntest::SvcCapture* capture_ = nullptr;
};

#endif
