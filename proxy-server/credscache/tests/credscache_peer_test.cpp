// A session written by one process and read by another that shares only
// the credential key: the credential, typed values and the owner arrive;
// names the reader does not know are passed over; a later stored form,
// bad numbers and a foreign key are refused; unsent changes stay marked.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../../userinfo/tests/userinfo_test_support.h"
#include "kvtest/policyctl.h"
#include "peer/session_file.h"

namespace {

using session_file::hex;

// Passes a session between two runs of a helper program through a text file, to show what a server
// with a different policy store accepts. The set-up writes one session for alice and prepares
// three configurations: the writer's, a reader that shares the credential key, and a stranger that
// does not. Each test then reads that file, or a copy with one line changed, added or removed, and
// checks the name=value report printed by the helper. Nothing is shared in memory, so whatever
// arrives must have travelled in the file.
class SessionPeer : public userinfo_test::PolicyStoreTest {
  protected:
    void SetUp() override {
        PolicyStoreTest::SetUp();
        addUser("alice");
        writerConf_ =
            writeFile("writer.conf", "[aznapi-configuration]\ndb-file = " + store_ + "\n");
        // The reading server has a store of its own and shares only the key.
        const std::string otherStore = root_ + "/other-policy";
        const std::string pw = writeFile("other-admin.pw", "Other-adm1n-pass\n");
        ASSERT_EQ(kvtest::policyctl(otherStore,
                                    {"create", "--admin", "other_admin", "--password-file", pw}),
                  0);
        // The key file is the writer's, and the store is the other one. alice is unknown to that
        // store, so her name can only come out of the credential.
        readerConf_ =
            writeFile("reader.conf", "[aznapi-configuration]\ndb-file = " + otherStore +
                                         "\ncredential-key-file = " + store_ + "/credential.key\n");
        // Differs from the reader's configuration only in the missing key line, so a different
        // result is due to the key.
        strangerConf_ =
            writeFile("stranger.conf", "[aznapi-configuration]\ndb-file = " + otherStore + "\n");
        session_ = root_ + "/session.txt";
        const std::string alicePw = writeFile("alice.pw", password("alice") + "\n");
        ASSERT_EQ(run({"write", writerConf_, "alice", alicePw, session_}, nullptr), 0);
    }

    // Runs the helper through the shell and returns its exit code, or -1 if it could not be
    // started or did not exit normally. Arguments are put in single quotes so that blanks survive;
    // they must not contain a single quote themselves.
    int run(const std::vector<std::string>& args, std::map<std::string, std::string>* report) {
        std::string command = KV_TEST_SESSION_PEER;
        for (const auto& a : args) command += " '" + a + "'";
        FILE* out = popen(command.c_str(), "r");
        if (out == nullptr) return -1;
        std::string text;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
        // Called only after the output has been read to its end, so the helper is never stopped by
        // a full or closed pipe.
        const int rc = pclose(out);
        if (report != nullptr) {
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                // Splits at the first equals sign, so a value may contain more of them; lines
                // without one are ignored.
                const std::size_t eq = line.find('=');
                if (eq != std::string::npos) (*report)[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    std::map<std::string, std::string> read(const std::string& conf, const std::string& file,
                                            bool dirty = false) {
        std::map<std::string, std::string> report;
        std::vector<std::string> args{"read", conf, file};
        if (dirty) args.push_back("--dirty");
        // The helper exits with 0 even when it refuses a session; the refusal is found in the
        // status entry of the report.
        EXPECT_EQ(run(args, &report), 0);
        return report;
    }

    // The session file with one element's value replaced (or a line added).
    std::string edited(const std::string& name, const std::string& value, bool add = false) {
        std::ifstream in(session_);
        std::string out;
        for (std::string line; std::getline(in, line);) {
            // The blank after the name is part of the comparison, so a longer name with the same
            // beginning does not match.
            if (!add && line.rfind("com.bexolin.dv." + name + " ", 0) == 0) {
                // Keeps everything up to the last blank, which is the name, the instance and the
                // policy, and puts the new value behind it in hex.
                line = line.substr(0, line.rfind(' ') + 1) + "=" + hex(value);
            }
            out += line + "\n";
        }
        if (add) out += "com.bexolin.dv." + name + " vortane 1 =" + hex(value) + "\n";
        // The counter gives each edit a file of its own, which the case table needs: it creates
        // all of its files before the first one is read.
        const std::string path = root_ + "/edited-" + std::to_string(edits_++) + ".txt";
        std::ofstream(path) << out;
        return path;
    }

    // The session file without one element.
    std::string without(const std::string& name) {
        std::ifstream in(session_);
        std::string out;
        for (std::string line; std::getline(in, line);) {
            // Every other line is copied unchanged and in its old order.
            if (line.rfind("com.bexolin.dv." + name + " ", 0) != 0) out += line + "\n";
        }
        const std::string path = root_ + "/edited-" + std::to_string(edits_++) + ".txt";
        std::ofstream(path) << out;
        return path;
    }

    std::string writerConf_, readerConf_, strangerConf_, session_;
    int edits_ = 0;
};

// Typed values must arrive as the writer set them, and reading them must not mark them as changes
// of the reader.
TEST_F(SessionPeer, AnotherServerReadsTheSession) {
    auto report = read(readerConf_, session_);
    EXPECT_EQ(report["status"], "0x0");
    EXPECT_EQ(report["user"], "alice");
    EXPECT_EQ(report["authType"], "0x10");
    EXPECT_EQ(report["mpaType"], "26");
    EXPECT_EQ(report["lifetimeExtended"], "1");
    EXPECT_EQ(report["owner"], "alice");
    EXPECT_EQ(report["changed"], "0") << "what was read is not sent back";
}

TEST_F(SessionPeer, WhatTheReaderRefusesOrPassesOver) {
    struct Case {
        const char* name;
        std::string file;
        // An empty text means that any status except 0x0 will do.
        std::string status;
        std::string user;
    };
    // In the second and third case the user is still alice: the credential was imported although
    // another item was refused. Only the forged credential leaves the session without a user.
    const Case cases[] = {
        {"a name from a newer server", edited("vortane.newer-item", "x", true), "0x0", "alice"},
        {"a later stored form", edited("qx.version", "0x2"), "0x38b9a42e", "alice"},
        {"a number with a trailing blank", edited("vortane.mpa-type", "26 "), "", "alice"},
        {"a credential that does not import", edited("qx.credential", "forged"), "0x38ad50ca", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = read(readerConf_, c.file);
        if (c.status.empty()) {
            EXPECT_NE(report["status"], "0x0");
        } else {
            EXPECT_EQ(report["status"], c.status);
        }
        EXPECT_EQ(report["user"], c.user);
    }
    // Without the shared key the credential does not import.
    auto stranger = read(strangerConf_, session_);
    // The same status as for the forged credential: without the key, a genuine one is no more
    // acceptable.
    EXPECT_EQ(stranger["status"], "0x38ad50ca");
    EXPECT_EQ(stranger["user"], "");
}

TEST_F(SessionPeer, UnsentChangesKeepTheirMarks) {
    // The reader changed the refresh flag before the session arrived
    // without it: that change is still to be sent.
    auto report = read(readerConf_, without("vortane.refresh-failover"), true);
    EXPECT_EQ(report["status"], "0x0");
    EXPECT_EQ(report["changed"], "1");
    // The control run: the same file without the reader's own change reports 0, so the 1 above
    // comes from that change.
    EXPECT_EQ(read(readerConf_, without("vortane.refresh-failover"))["changed"], "0");
}

}  // namespace
