// The administration commands run in process over a real policy store: an
// administrator's credential, a configuration file per server the handler
// is built over, and the tasks' answers.
#ifndef KX_ADMIN_COMMANDS_TESTS_ADMIN_TASK_FIXTURE_H
#define KX_ADMIN_COMMANDS_TESTS_ADMIN_TASK_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/task_handler.h"
#include "admin/webadmin.h"
#include "kvtest/msg_capture.h"
#include "kvtest/policy_store.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "webcore/dvwnbr.h"
#include "ytadmin.h"

namespace admin_task {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::vector<std::string> secret(const std::string& config, const char* stanza, const char* key) {
    ytadmin_context* ctx = nullptr;
    ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx, nullptr);
    unsigned long count = 0;
    char** values = nullptr;
    ytadmin_cfg_getvalue(ctx, config.c_str(), stanza, key, &count, &values, nullptr);
    std::vector<std::string> out;
    for (unsigned long i = 0; i < count; ++i) {
        out.emplace_back(values[i]);
        ytadmin_free(values[i]);
    }
    ytadmin_free(values);
    ytadmin_context_delete(ctx, nullptr);
    ytadmin_free(ctx);
    return out;
}

inline void setSecret(const std::string& config, const char* stanza, const char* key, const char* value) {
    ytadmin_context* ctx = nullptr;
    ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx, nullptr);
    ytadmin_cfg_setvalue(ctx, config.c_str(), stanza, key, value, nullptr);
    ytadmin_context_delete(ctx, nullptr);
    ytadmin_free(ctx);
}

inline constexpr const char* kPassPhrase = "Same-on-every-server-2024";

struct Answer {
    std::string errcode;
    std::string text;
    // Every other string attribute of the answer, in order.
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> valuesOf(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& [n, v] : values)
            if (n == name) out.push_back(v);
        return out;
    }
};

class AdminTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        DVWNBRInit(0);
        saved_ = kxcfg;
        savedPath_ = config_file_path;
        char pattern[] = "/tmp/cfgdb-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        kxcfg.server_server_name = const_cast<char*>("web1");
        kxcfg.meta_info_version = const_cast<char*>("7.0.0");
        kxcfg.meta_info_server_type = nullptr;
        kxcfg.vortane_config_instance_name = const_cast<char*>("default");
        kxcfg.server_cfgdb_archive = 0;
        kxcfg.server_cfgdb_base_path = nullptr;
        kxcfg.server_server_root = const_cast<char*>(dir_.c_str());
        ASSERT_TRUE(policy_.created());
        ASSERT_TRUE(policy_.addUser("admin1"));
        ASSERT_EQ(policy_.ctl({"group", "member", "yt-admin", "admin1"}), 0);
        ASSERT_EQ(policy_.start(), 0u);
        admin_ = policy_.userCreds("admin1");
    }
    void TearDown() override {
        destroy_task_handler();
        kxcfg = saved_;
        config_file_path = savedPath_;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // A server's configuration file; the handler is built over it.
    std::string server(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name + ".conf";
        spit(path, text);
        return path;
    }
    void use(const std::string& config) {
        destroy_task_handler();
        path_ = config;
        config_file_path = path_.data();
        ASSERT_EQ(init_task_handler(), 0u);
    }
    // The task with input attributes (name, value).
    Answer task(const std::string& text, const std::vector<std::pair<std::string, std::string>>& input = {}) {
        azn_attrlist_h_t in = 0;
        azn_attrlist_create(&in);
        for (const auto& [name, value] : input) azn_attrlist_add_entry(in, name.c_str(), value.c_str());
        azn_attrlist_h_t out = 0;
        EXPECT_EQ(webadmin_azn_admin_perform_task(admin_, "C", text.c_str(), in, &out), 0u) << text;
        azn_attrlist_delete(&in);
        Answer a;
        azn_string_t* names = nullptr;
        if (out != 0 && azn_attrlist_get_names(out, &names) == 0 && names != nullptr) {
            for (azn_string_t* name = names; *name != nullptr; ++name) {
                unsigned int count = 0;
                azn_attrlist_name_get_num(out, *name, &count);
                for (unsigned int i = 0; i < count; ++i) {
                    azn_string_t v = nullptr;
                    if (azn_attrlist_get_entry_string_value(out, *name, i, &v) != 0 || v == nullptr) continue;
                    const std::string n = *name;
                    if (n == "kx-admin-errcode") {
                        a.errcode = v;
                    } else if (n == azn_admin_svc_results) {
                        a.text = v;
                    } else {
                        a.values.emplace_back(n, v);
                    }
                    azn_release_string(&v);
                }
            }
            azn_release_strings(&names);
        }
        azn_attrlist_delete(&out);
        return a;
    }

    kvtest::MessageCapture* capture_ = nullptr;
    kvtest::PolicyStore policy_;
    KxConfig saved_;
    char* savedPath_ = nullptr;
    std::string dir_;
    std::string path_;
    azn_creds_h_t admin_ = 0;
};

}  // namespace admin_task

#endif
