// The external authentication interface's own rules: which requests are
// for trigger URLs, what an EAI application's response headers put into the
// authentication list (and that they leave the response), and which server
// tasks are understood.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authn/authn_eai.h"
#include "authn/dispatch_authn.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "settings_guard.h"
#include "wwa_msgs.h"

namespace {

// Builds rows through the real parser, so the matching tests never depend on hand-made trigger
// fields. EXPECT_TRUE does not stop the helper: a refused pattern is reported with its text and
// its row is still appended.
std::vector<EaiTrigger> table(const std::vector<const char*>& patterns) {
    std::vector<EaiTrigger> rows;
    for (const char* p : patterns) {
        EaiTrigger row;
        EXPECT_TRUE(eai_parse_trigger(p, &row)) << p;
        rows.push_back(row);
    }
    return rows;
}

TEST(EaiTriggers, PatternsSplitOrAreRefused) {
    const struct {
        const char* pattern;
        bool splits;
        bool full;
        const char* host;
        unsigned port;
        const char* path;
    } cases[] = {
        {"/eai/*", true, false, "", 0, "/eai/*"},
        {"https://www.example.com/login/*", true, true, "www.example.com", 443, "/login/*"},
        {"HTTP://app.example.com:8080/x", true, true, "app.example.com", 8080, "/x"},
        {"http://app.example.com", false, false, "", 0, ""},
        {"http://app.example.com:99999/x", false, false, "", 0, ""},
        {"http:///x", false, false, "", 0, ""},
        {"", false, false, "", 0, ""},
    };
    for (const auto& c : cases) {
        EaiTrigger row;
        EXPECT_EQ(eai_parse_trigger(c.pattern, &row), c.splits) << c.pattern;
        // After a refusal the row is not looked at, so the test promises nothing about what a
        // failed parse leaves in it.
        if (!c.splits) continue;
        EXPECT_EQ(row.fullUri, c.full) << c.pattern;
        EXPECT_EQ(row.host, c.host) << c.pattern;
        EXPECT_EQ(row.port, c.port) << c.pattern;
        EXPECT_EQ(row.pathPattern, c.path) << c.pattern;
    }
}

TEST(EaiTriggers, PlainRowsServeOrdinaryJunctionsAndFullRowsTheirVirtualHost) {
    // The table is process-wide state and the match call reads it implicitly, so it has to be
    // installed before the loop. The three rows are one plain path, one full HTTPS pattern on 443
    // and one full HTTP pattern on 8080.
    eai_set_triggers(table({"/eai/*", "https://www.example.com/login/*", "http://www.example.com:8080/in"}));
    const struct {
        const char* what;
        const char* path;
        bool vhost, tls;
        const char* name;
        // The connector kind decides which port counts. With tls true, the HTTPS row's 443 is held
        // against httpsPort, so 8443 fails; with tls false, "/in" matches because httpPort is
        // 8080, whatever httpsPort says.
        uint16_t httpPort, httpsPort;
        bool matches;
    } cases[] = {
        {"path trigger, ordinary junction", "/eai/login", false, false, nullptr, 0, 0, true},
        {"path trigger, virtual-host junction", "/eai/login", true, true, "www.example.com", 80, 443, false},
        {"full trigger on an ordinary junction", "/login/a", false, true, nullptr, 0, 0, false},
        {"https trigger, its host on 443", "/login/a", true, true, "WWW.example.com", 80, 443, true},
        {"https trigger, HTTP connector", "/login/a", true, false, "www.example.com", 80, 443, false},
        {"https trigger, another HTTPS port", "/login/a", true, true, "www.example.com", 80, 8443, false},
        {"https trigger, another host", "/login/a", true, true, "other.example.com", 80, 443, false},
        {"http trigger with its port", "/in", true, false, "www.example.com", 8080, 443, true},
        {"no pattern matches", "/elsewhere", false, false, nullptr, 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eai_trigger_matches(c.path, c.vhost, c.tls, c.name, c.httpPort, c.httpsPort), c.matches) << c.what;
    // Installing an empty table keeps these rows from reaching later tests in the same process.
    eai_set_triggers({});
}

// Fixture that feeds application headers through getEAIAuthData and keeps the resulting list for
// inspection. Each read() replaces the list, so value() speaks only of the latest response.
class EaiData : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are plain char pointers, here aimed at string literals; code running under
        // this fixture must neither write to them nor free them.
        kxcfg.eai_eai_pac_header = const_cast<char*>("am-eai-pac");
        kxcfg.eai_eai_pac_svc_header = const_cast<char*>("am-eai-pac-svc");
        kxcfg.eai_eai_user_id_header = const_cast<char*>("am-eai-user-id");
        kxcfg.eai_eai_session_id_header = const_cast<char*>("am-eai-session-id");
        kxcfg.eai_eai_auth_level_header = const_cast<char*>("am-eai-auth-level");
        kxcfg.eai_eai_xattrs_header = const_cast<char*>("am-eai-xattrs");
        kxcfg.eai_eai_redir_url_header = const_cast<char*>("am-eai-redir-url");
        kxcfg.eai_eai_flags_header = const_cast<char*>("am-eai-flags");
    }
    // Frees the list of the last read(). A test that never calls read() gets here with list_ still
    // null.
    void TearDown() override { nvlist_free(list_); }

    struct Read {
        int found = 0;
        unsigned long status = 0;
        bool stream = false;
    };
    Read read(const std::vector<std::pair<const char*, const char*>>& headers) {
        HTTPResponse response(0);
        for (const auto& [n, v] : headers) response.headers.put(n, v);
        // The previous list goes first, which lets one test call read() many times without
        // leaking. The h_s_t below is also new for each call, so a stream flag from an earlier
        // response cannot show up in this one.
        nvlist_free(list_);
        list_ = nvlist_malloc(8);
        h_s_t h;
        Read out;
        out.found = getEAIAuthData(&h, &response, list_, &out.status);
        out.stream = (h.flags & H_FLAG_EAI_DATA) != 0;
        // Checked after every read, including those that end in an error status: the headers must
        // be gone even when their values were unusable. x-dept counts because the one response
        // that carries it also names it in am-eai-xattrs.
        for (const char* n : {"am-eai-user-id", "am-eai-redir-url", "am-eai-flags", "x-dept"})
            EXPECT_EQ(response.headers.get(n), nullptr) << n << " reached the browser";
        return out;
    }
    std::string value(const char* name) {
        char* v = nullptr;
        return nvlist_lookup(list_, name, &v) == 0 ? v : "<none>";
    }

    // As a member, it is constructed before SetUp changes kxcfg and destroyed after TearDown has
    // run.
    authn_test::SettingsGuard guard_;
    nvlist_s_t* list_ = nullptr;
};

TEST_F(EaiData, HeadersBecomeTheListAndLeaveTheResponse) {
    // The user id and the attribute are percent-decoded: %69 is "i", giving "alice", and %6c is
    // "l", giving "sales". The redirect URL keeps its %20. The attribute count is 1 because
    // am-eai-xattrs names a single header.
    Read r = read({{"am-eai-user-id", "al%69ce"}, {"am-eai-redir-url", "/after%20login"}, {"am-eai-xattrs", "x-dept"},
                   {"x-dept", "sa%6ces"}, {"am-eai-auth-level", "1"}});
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(value("eai_user_id"), "alice");
    EXPECT_EQ(value("eai_redir_url"), "/after%20login") << "taken unchanged";
    EXPECT_EQ(value("eai_xattr_x-dept"), "sales") << "decoded";
    EXPECT_EQ(value("eai_attr_count"), "1");
    EXPECT_EQ(value("eai_auth_level"), "1");

    // found and status are separate answers. found is 1 as soon as there is login data, even if
    // status then rejects it; a redirect URL alone leaves it 0. The stream flag is likewise kept
    // when a neighbour fails: "stream,fast" sets the flag and still returns an error.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> headers;
        int found;
        unsigned long status;
        bool stream;
    } cases[] = {
        {"only a redirect URL: no login", {{"am-eai-redir-url", "/x"}}, 0, 0, false},
        {"nothing at all", {}, 0, 0, false},
        {"an empty header", {{"am-eai-user-id", ""}}, 1, QNFWA2077E, false},
        {"stream and an unknown flag", {{"am-eai-user-id", "alice"}, {"am-eai-flags", "stream,fast"}}, 1, QNFWA2077E, true},
        {"stream", {{"am-eai-user-id", "alice"}, {"am-eai-flags", "stream"}}, 1, 0, true},
        {"a named attribute missing", {{"am-eai-user-id", "alice"}, {"am-eai-xattrs", "x-dept"}}, 1, QNFWA2078E, false},
        {"an undecodable value", {{"am-eai-user-id", "al%zzice"}}, 1, QNFWA2077E, false},
    };
    for (const auto& c : cases) {
        r = read(c.headers);
        EXPECT_EQ(r.found, c.found) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.stream, c.stream) << c.what;
    }
}

TEST_F(EaiData, ServerTasksSuppressTheLoginWhetherUnderstoodOrNot) {
    nvlist_s_t* list = nvlist_malloc(2);
    EXPECT_FALSE(performEAIServerTask(list)) << "no task";
    // The return value tells whether a task was present, not whether it worked. An unknown
    // session, a command without its argument and even an empty text all return true; only the
    // list without the entry returns false.
    for (const char* task : {"TERMINATE SESSION no-such-id extra", "terminate user someone", "terminate session", ""}) {
        // A new list per task means the call sees exactly one dv-eai-server-task entry. Name and
        // value are heap copies handed to the list, and the test does not free them itself.
        nvlist_free(list);
        list = nvlist_malloc(2);
        nvlist_set(list, strdup("dv-eai-server-task"), strdup(task));
        EXPECT_TRUE(performEAIServerTask(list)) << task;
    }
    nvlist_free(list);
}

}  // namespace
