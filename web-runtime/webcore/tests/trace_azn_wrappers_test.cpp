// The authorization-API trace wrappers: what they write at levels 8 and 9,
// that they return the API's status unchanged, and that secret values stay
// out of the trace.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kv/kv_svc.h"
#include "webcore/dvwazn.h"
#include "webcore/dvwtrace.h"

namespace {

// Gives an empty string when the file cannot be opened.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A private trace component in place of "kvweb.wan.azn", its debug lines in
// a file, and the runtime started over a one-ACL store.
class TraceAzn : public ::testing::Test {
protected:
    // Called first in each test body rather than from SetUp, because the level and the component
    // name differ by test. The trace component must be in its global slot before
    // dvw_azn_initialize runs, since the tests also look for the lines of that call.
    void start(int level, const char* component) {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/trace_azn.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        log_ = dir_ + "/debug.log";
        // Static, so the table outlives this call while the handle stays registered. The row of
        // nulls ends it.
        static kv_svc_subcomp_t table[] = {{"azn", "dvt.azn", 0, 0}, {nullptr, nullptr, 0, 0}};
        unsigned long st = 0;
        handle_ = kv_svc_register(table, component, &st);
        ASSERT_EQ(st, 0u);
        // For level 9 and "dta" the route reads dta:*.9:UTF8FILE: followed by the path of
        // debug.log.
        kv_svc_debug_routing((std::string(component) + ":*." + std::to_string(level) + ":UTF8FILE:" + log_).c_str(),
                             &st);
        ASSERT_EQ(st, 0u);
        g_dvwrte_trace_components[DVWTRACE_AZN] = dvwtrace_init(handle_, 0);
        // Component objects are never freed; keep them reachable.
        static auto* made = new std::vector<dvwtrace_component_t*>;
        made->push_back(g_dvwrte_trace_components[DVWTRACE_AZN]);

        // The ACL grants T to any-other and to unauthenticated, and is attached at the root. That
        // is why the unauthenticated credential made below is permitted T on /Vortane.
        std::ofstream(dir_ + "/acls.conf") << "[acl open]\nany-other = T\nunauthenticated = T\n";
        std::ofstream(dir_ + "/objects.conf") << "[acl-attach]\n/ = open\n";
        // db-file names the directory that holds the two files written above, not a single file.
        std::ofstream(dir_ + "/azn.conf") << "[aznapi-configuration]\ndb-file = " << dir_ << "\n";
        azn_attrlist_h_t init = 0, info = 0;
        azn_attrlist_create(&init);
        azn_attrlist_add_entry(init, azn_init_cfg_file, (dir_ + "/azn.conf").c_str());
        ASSERT_EQ(dvw_azn_initialize(init, &info), 0u);
        azn_attrlist_delete(&init);
        azn_attrlist_delete(&info);

        azn_creds_create(&creds_);
        unsigned char record[128] = {};
        azn_buffer_desc identity{sizeof record, record};
        ASSERT_EQ(dvw_azn_id_get_creds2(nullptr, YT_UNAUTH, &identity, creds_), 0u);
    }
    // The order matters: the credential is deleted while the runtime is still up, and the global
    // slot is cleared before the handle is unregistered, so no wrapper can trace through a dead
    // handle. The checks on handle_ and dir_ cover a start that stopped early.
    void TearDown() override {
        azn_creds_delete(&creds_);
        azn_shutdown();
        g_dvwrte_trace_components[DVWTRACE_AZN] = nullptr;
        unsigned long st = 0;
        if (handle_ != nullptr) kv_svc_unregister(handle_, &st);
        if (!dir_.empty()) (void)system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string dir_, log_;
    kv_svc_handle_t handle_ = nullptr;
    azn_creds_h_t creds_ = 0;
};

TEST_F(TraceAzn, LevelNineShowsInputsOutputsAndCredential) {
    start(9, "dta");
    // Neither outcome is -1, so a permission that was never written would fail the check below.
    int permission = -1;
    ASSERT_EQ(dvw_azn_decision_access_allowed(creds_, "/Vortane", "T", &permission), 0u);
    EXPECT_EQ(permission, AZN_C_PERMITTED);
    const std::string text = readAll(log_);
    // The initialize, attribute list and YT_UNAUTH lines come from start(), the rest from the
    // decision call above. Each string is searched for separately, so their order in the file is
    // not checked.
    for (const char* expected :
         {"CII ENTER dvw_azn_initialize", "Dumping attrlist: init_data", "Dumping attrlist: init_info",
          "Attr Name:azn_svc_version , Value: ", "CII EXIT dvw_azn_initialize with status=0x00000000",
          "INPUT - authzn_authority=(null), mechanism_id=YT_UNAUTH", "CII ENTER dvw_creds_dump",
          "Attr Name:AZN_CRED_MECH_ID , Value: YT_UNAUTH", "CII ENTER dvw_azn_decision_access_allowed",
          "INPUTS - protected_resource=/Vortane, operation=T", "OUTPUT - permission=0",
          "CII ENTER dvw_check_status for function azn_decision_access_allowed",
          "CII EXIT dvw_azn_decision_access_allowed with status=0x00000000"})
        EXPECT_NE(text.find(expected), std::string::npos) << "no '" << expected << "' in\n" << text;
}

TEST_F(TraceAzn, StatusIsReturnedUnchangedAndExplained) {
    start(9, "dtb");
    int permission = -1;
    azn_attrlist_h_t perminfo = 0;
    // The same request goes to the API directly and then through the wrapper, so the two statuses
    // can be compared. The double slash makes the object name invalid, which gives a status other
    // than 0.
    const azn_status_t direct = azn_decision_access_allowed_ext(creds_, "/Vortane//x", "T", 0, &permission, &perminfo);
    const azn_status_t traced =
        dvw_azn_decision_access_allowed_ext(creds_, "/Vortane//x", "T", 0, &permission, &perminfo);
    EXPECT_NE(direct, 0u);
    EXPECT_EQ(traced, direct);
    EXPECT_EQ(permission, AZN_C_NOT_PERMITTED);
    const std::string text = readAll(log_);
    EXPECT_NE(text.find("invalid protected object name: invalid object name (0x0000000a/0x1005b2ef)"),
              std::string::npos)
        << text;
    char exitLine[96];
    // Built from the direct status instead of a fixed number. The format pads to eight hex digits,
    // as in 0x00000000 for success.
    snprintf(exitLine, sizeof exitLine, "CII EXIT dvw_azn_decision_access_allowed_ext with status=0x%8.8lx", direct);
    EXPECT_NE(text.find(exitLine), std::string::npos) << text;
}

TEST_F(TraceAzn, SecretValuesAreHidden) {
    start(9, "dtc");
    azn_attrlist_h_t context = 0, perminfo = 0;
    azn_attrlist_create(&context);
    azn_attrlist_add_entry(context, "DVKX_hd_Authorization", "Basic dXNlcjpzM2NyZXQ=");
    azn_attrlist_add_entry(context, "DVKX_hd_Cookie", "KV-SESSION=abcdef123456");
    // An ordinary value as a control: it must appear in the trace, which shows that the attribute
    // list was dumped and that hiding depends on the attribute.
    azn_attrlist_add_entry(context, "DVKX_qs_page", "7");
    int permission = -1;
    EXPECT_EQ(dvw_azn_decision_access_allowed_ext(creds_, "/Vortane", "T", context, &permission, &perminfo), 0u);
    azn_attrlist_delete(&context);
    azn_attrlist_delete(&perminfo);
    const std::string text = readAll(log_);
    // Searches for the bare secret without its "Basic " or "KV-SESSION=" prefix, so a trace that
    // dropped only the prefix would still fail.
    EXPECT_EQ(text.find("dXNlcjpzM2NyZXQ="), std::string::npos) << text;
    EXPECT_EQ(text.find("abcdef123456"), std::string::npos) << text;
    EXPECT_NE(text.find("Attr Name:DVKX_hd_Cookie , Value: <hidden>"), std::string::npos) << text;
    EXPECT_NE(text.find("Attr Name:DVKX_qs_page , Value: 7"), std::string::npos) << text;
}

TEST_F(TraceAzn, LevelEightShowsOnlyEnterAndExit) {
    start(8, "dtd");
    int permission = -1;
    ASSERT_EQ(dvw_azn_decision_access_allowed(creds_, "/Vortane", "T", &permission), 0u);
    const std::string text = readAll(log_);
    EXPECT_NE(text.find("CII ENTER dvw_azn_decision_access_allowed"), std::string::npos) << text;
    EXPECT_NE(text.find("CII EXIT dvw_azn_decision_access_allowed with status=0x00000000"), std::string::npos);
    // The log also holds the calls made in start(), so this rules out attribute dumps from
    // initialization as well as from the decision.
    EXPECT_EQ(text.find("INPUTS - "), std::string::npos) << text;
    EXPECT_EQ(text.find("Attr Name:"), std::string::npos) << text;
}

}  // namespace
