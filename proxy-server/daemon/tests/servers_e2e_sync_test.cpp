// Two vortaned servers of one store: B makes itself a copy of A with
// "server sync", and the databases move by file between them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "servers_e2e_support.h"
#include "webcore/dvw_base64.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ServerSync : public servers_e2e::ServersTest {
protected:
    // A, with a junction B lacks, a junction setting of its own and a
    // protected value that travels.
    void prepareA() {
        a_ = &addServer("a");
        backend_ = &addBackend("only-a");
        jct_e2e::addJunction(a_->instance, "/onlya",
                             jct_e2e::junctionXml("/onlya", "tcp", {jct_e2e::server(1, backend_->port())}));
        a_->instance.set("junction", "http-timeout", "77");
        a_->instance.setStanza("shared-settings", {"colour = blue", "colour = green"});
        b_ = &addServer("b");
        b_->instance.set("junction", "http-timeout", "120");
        b_->instance.setStanza("shared-settings", {"colour = red", "size = big"});
        // Both keep their databases in base directories of their own.
        for (servers_e2e::Server* s : {a_, b_}) {
            for (const char* dir : {"/jdbbase", "/cfgdbbase"}) std::filesystem::create_directories(s->instance.home() + dir);
            s->instance.set("server", "jctdb-base-path", s->instance.home() + "/jdbbase");
            s->instance.set("server", "cfgdb-base-path", s->instance.home() + "/cfgdbbase");
        }
    }

    servers_e2e::Server* a_ = nullptr;
    servers_e2e::Server* b_ = nullptr;
    jct_e2e::Backend* backend_ = nullptr;
};

TEST_F(ServerSync, BBecomesACopyOfA) {
    prepareA();
    ASSERT_TRUE(start(*a_)) << a_->instance.foregroundErr();
    servers_e2e::setSecret(a_->instance.configFile(), "junction", "basicauth-dummy-passwd", "A-secret-4711");
    ASSERT_TRUE(start(*b_)) << b_->instance.foregroundErr();
    EXPECT_EQ(get(*b_, "/onlya/x").second, "");

    // Syncing with itself and with a name that is no server are refused.
    admin_e2e::Task t = line(*b_, "server sync " + b_->name);
    EXPECT_EQ(t.errcode, "0x38983196") << t.describe();
    EXPECT_EQ(t.answer, "QNFAD0406E   The server name supplied was not valid.");

    t = line(*b_, "server sync " + a_->name);
    ASSERT_EQ(t.errcode, "0x0") << t.describe() << b_->instance.foregroundErr();
    EXPECT_THAT(t.answer, HasSubstr("QNFAD0407I   The configuration from " + a_->name +
                                    " has been successfully applied to " + b_->name + "."));
    // A's junction is served by B at once.
    EXPECT_EQ(get(*b_, "/onlya/x"), (std::pair<int, std::string>{200, "only-a"}));
    EXPECT_TRUE(std::filesystem::exists(b_->instance.home() + "/jct/" + jct_e2e::junctionFileName("/onlya")));
    // A's entries are in B's configuration file (they take effect when B
    // restarts); B's own values of them are gone, the rest stays.
    const std::string config = daemon_test::read_file(b_->instance.configFile());
    EXPECT_THAT(config, HasSubstr("http-timeout = 77\n"));
    EXPECT_THAT(config, Not(HasSubstr("http-timeout = 120")));
    EXPECT_THAT(config, HasSubstr("colour = blue\ncolour = green\n"));
    EXPECT_THAT(config, Not(HasSubstr("colour = red")));
    EXPECT_THAT(config, HasSubstr("size = big\n"));
    EXPECT_THAT(config, HasSubstr("server-name = " + b_->name + "\n"));
    EXPECT_THAT(config, Not(HasSubstr("A-secret-4711")));
    std::vector<std::string> secret;
    {
        ytadmin_context* ctx = nullptr;
        ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx, nullptr);
        unsigned long count = 0;
        char** values = nullptr;
        ytadmin_cfg_getvalue(ctx, b_->instance.configFile().c_str(), "junction", "basicauth-dummy-passwd", &count,
                             &values, nullptr);
        for (unsigned long i = 0; i < count; ++i) {
            secret.emplace_back(values[i]);
            ytadmin_free(values[i]);
        }
        ytadmin_free(values);
        ytadmin_context_delete(ctx, nullptr);
        ytadmin_free(ctx);
    }
    EXPECT_EQ(secret, std::vector<std::string>{"A-secret-4711"});
    // The intermediate files are gone on both sides; B archived what it had.
    for (const servers_e2e::Server* s : {a_, b_})
        for (const char* dir : {"/jdbbase", "/cfgdbbase"})
            for (const auto& e : std::filesystem::directory_iterator(s->instance.home() + dir))
                EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".sync"))) << e.path();
    EXPECT_FALSE(std::filesystem::exists(b_->instance.home() + "/cfgdbbase/" + b_->name + ".lsync"));
    bool archivedJunctions = false;
    for (const auto& e : std::filesystem::directory_iterator(b_->instance.home() + "/jdbbase"))
        archivedJunctions = archivedJunctions || e.path().filename().string().rfind("junction_", 0) == 0;
    EXPECT_TRUE(archivedJunctions);
    EXPECT_TRUE(std::filesystem::exists(b_->instance.home() + "/etc/archive/default"));
    // Neither server's log holds the secret or the pass phrase.
    for (const servers_e2e::Server* s : {a_, b_}) {
        EXPECT_THAT(s->instance.foregroundErr(), Not(HasSubstr("A-secret-4711")));
        EXPECT_THAT(s->instance.foregroundErr(), Not(HasSubstr(servers_e2e::kPassPhrase)));
        EXPECT_THAT(s->instance.foregroundErr(), Not(HasSubstr(syncPassword())));
    }
    // What synchronisation copies is the exports; the files of secrets are
    // not handed out, in text or encoded, nor removed.
    for (const std::string& file : {store_ + "/users.conf", store_ + "/credential.key", adminPasswordFile_,
                                    a_->instance.configFile() + ".secrets"}) {
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        for (const char* form : {"", "-encode"}) {
            std::vector<std::string> words{"file", "cat", file, "0"};
            if (*form != '\0') words.push_back(form);
            const admin_e2e::Task refused = task(*a_, words);
            EXPECT_EQ(refused.errcode, "0x389834c4") << file << " " << form << "\n" << refused.describe();
            EXPECT_EQ(refused.answer, "QNFAD1220E   The file '" + file +
                                          "' holds secrets of this server: administration commands neither hand it "
                                          "out nor change it.");
        }
        EXPECT_EQ(task(*a_, {"file", "delete", file}).errcode, "0x389834c4") << file;
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
}

// Every trace component and debug sub-component at its highest level while
// a protected value travels: neither it, the pass phrase nor the servers'
// password shows in any trace, log or file the synchronisation leaves.
TEST_F(ServerSync, NoSecretInAnyTraceLogOrFileAtTheHighestTraceLevel) {
    prepareA();
    std::string routing = "FATAL:STDERR:\nERROR:STDERR:\nWARNING:STDERR:\nNOTICE:STDERR:\n";
    for (const char* component : {"wyt", "wwa", "wwm", "wca", "wds", "wns", "wad", "wcf", "rba"})
        routing += std::string("debug ") + component + ":*.9:STDERR:\n";
    std::vector<std::string> traces;
    for (servers_e2e::Server* s : {a_, b_}) {
        const std::string trace = s->instance.home() + "/log/trace.log";
        traces.push_back(trace);
        const std::map<std::string, std::string> env{{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", trace}};
        daemon_test::write_file(s->instance.home() + "/etc/routing", routing);
        ASSERT_TRUE(start(*s, true, env)) << s->instance.foregroundErr();
        if (s == a_) servers_e2e::setSecret(a_->instance.configFile(), "junction", "basicauth-dummy-passwd", "A-secret-4711");
    }
    const admin_e2e::Task t = line(*b_, "server sync " + a_->name);
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    const std::vector<std::string> secrets = {"A-secret-4711", servers_e2e::kPassPhrase, syncPassword()};
    std::vector<std::string> texts = {t.out};
    for (const std::string& trace : traces) texts.push_back(daemon_test::read_file(trace));
    for (const servers_e2e::Server* s : {a_, b_}) {
        texts.push_back(s->instance.foregroundErr());
        for (const auto& e : std::filesystem::recursive_directory_iterator(s->instance.home())) {
            if (!e.is_regular_file()) continue;
            const std::string name = e.path().filename().string();
            if (name.find(".secrets") != std::string::npos || name.rfind("vortaned", 0) == 0) continue;
            texts.push_back(daemon_test::read_file(e.path().string()));
        }
    }
    EXPECT_GT(daemon_test::read_file(traces[1]).size(), 0u);
    for (const std::string& text : texts)
        for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(ServerSync, AWrongPasswordChangesNothing) {
    prepareA();
    ASSERT_TRUE(start(*a_)) << a_->instance.foregroundErr();
    bindPassword_ = "not-the-password";
    ASSERT_TRUE(start(*b_)) << b_->instance.foregroundErr();
    const std::string before = daemon_test::read_file(b_->instance.configFile());
    const admin_e2e::Task t = line(*b_, "server sync " + a_->name);
    EXPECT_EQ(t.errcode, "0x38983195") << t.describe();
    EXPECT_THAT(t.answer, HasSubstr("QNFAD0405E"));
    EXPECT_THAT(t.answer, HasSubstr("password"));
    EXPECT_EQ(daemon_test::read_file(b_->instance.configFile()), before);
    EXPECT_FALSE(std::filesystem::exists(b_->instance.home() + "/jct/" + jct_e2e::junctionFileName("/onlya")));
    EXPECT_EQ(get(*b_, "/onlya/x").second, "");
    // Nothing was exported on A.
    EXPECT_TRUE(std::filesystem::is_empty(a_->instance.home() + "/jdbbase"));
}

// The databases by hand: "jdb export" on A, "file cat" of it in segments,
// "jdb import" on B, with a value replaced on the way in.
TEST_F(ServerSync, JunctionDatabaseMovesByFileWithReplacements) {
    prepareA();
    jct_e2e::Backend& other = addBackend("other");
    // B rewrites A's port of /onlya to the other back end when importing.
    b_->instance.setStanza("jdb-cmd:replace", {"/onlya = " + std::to_string(backend_->port()) + "|" +
                                               std::to_string(other.port()), "/onlya = no bar here"});
    ASSERT_TRUE(start(*a_)) << a_->instance.foregroundErr();
    ASSERT_TRUE(start(*b_)) << b_->instance.foregroundErr();
    // The migration export hands the definitions over as attributes.
    admin_e2e::Task t = line(*a_, "export");
    EXPECT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_THAT(t.out, HasSubstr("version:\nKV6.1.0\n"));
    EXPECT_THAT(t.out, HasSubstr("junction points:\n/onlya\n"));
    EXPECT_THAT(t.out, HasSubstr("junction data:\n<JUNCTION>"));
    t = line(*a_, "jdb export file path=all.db");
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_EQ(t.answer, "QNFAD0385I   Junction database successfully exported");
    t = line(*a_, "jdb export file path=sub/all.db");
    EXPECT_EQ(t.errcode, "0x3898341a");
    const std::string exported = daemon_test::read_file(a_->instance.home() + "/jdbbase/all.db");
    EXPECT_THAT(exported, HasSubstr("<META-INFO>"));
    struct stat st {};
    ASSERT_EQ(stat((a_->instance.home() + "/jdbbase/all.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The export read back in encoded segments.
    std::string copy;
    for (long offset = 0;; offset += 1024) {
        t = task(*a_, {"file", "cat", "[jdb]all.db", std::to_string(offset) + ":d::", "-encode"});
        if (t.errcode != "0x0") {
            EXPECT_THAT(t.answer, HasSubstr("RLXPZ0053E")) << t.describe();
            break;
        }
        ASSERT_EQ(t.answer.rfind("d::", 0), 0u) << t.answer;
        unsigned char* bytes = nullptr;
        size_t n = 0;
        base64_std_decode(t.answer.data() + 3, t.answer.size() - 3, &bytes, &n);
        copy.append(reinterpret_cast<char*>(bytes), n);
        std::free(bytes);
    }
    EXPECT_EQ(copy, exported);
    daemon_test::write_file(b_->instance.home() + "/jdbbase/from-a.db", copy);
    t = line(*b_, "jdb import file path=from-a.db");
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_EQ(t.answer, "QNFAD0384I   Junction database successfully imported");
    EXPECT_EQ(get(*b_, "/onlya/x").second, "other");
    EXPECT_THAT(b_->instance.foregroundErr(), HasSubstr("QNFAD0412E"));
    t = line(*b_, "file delete [jdb]from-a.db");
    EXPECT_FALSE(std::filesystem::exists(b_->instance.home() + "/jdbbase/from-a.db"));
}

}  // namespace
