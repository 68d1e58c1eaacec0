// The task channel: its messages, the server on a real Unix socket with a
// handler that records what arrives, the client's checks of the socket, and
// the server list of the store.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "kv/ytadmin_channel.h"
#include "kvtest/program_run.h"
#include "kv/ytadmin_task_server.h"
#include "ytadmin.h"

namespace {

using namespace ytchannel;

// Writes the number with its highest byte first, so u32(1000) is the bytes 00 00 03 E8. The
// explicit length of 4 matters because such numbers hold zero bytes. Building requests by hand
// lets the tests send forms that encodeRequest refuses to write.
std::string u32(uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    return std::string(b, 4);
}
// A text travels as its length in bytes and then the bytes, with no terminator: "web1" becomes 00
// 00 00 04 and four characters. A NUL inside the text is counted like any other byte.
std::string text(const std::string& t) { return u32(static_cast<uint32_t>(t.size())) + t; }

// Lays the fields out in the order the decoder reads them: four bytes of magic, one of operation,
// then server, user, password, locale and task. Nothing follows the task, which is the form of a
// request without attributes.
std::string requestBody(const std::string& task, char op = kPerformTask) {
    return std::string("KXT1") + op + text("web1") + text("admin") + text("secret") + text("C") + text(task);
}

TEST(TaskChannelMessages, RequestsRoundTripAndBadOnesAreRefused) {
    // The fields all have different values, so two that were swapped on the way would show. The
    // blank in the password and the quotes in the task must come back unchanged.
    Request in;
    in.operation = kTaskList;
    in.server = "web1";
    in.user = "admin";
    in.password = "p w";
    in.locale = "de_DE.UTF-8";
    in.task = "show \"/a b\"";
    std::string body, why;
    ASSERT_TRUE(encodeRequest(in, &body, &why)) << why;
    Request out;
    ASSERT_TRUE(decodeRequest(body.data(), body.size(), &out, &why)) << why;
    EXPECT_EQ(out.operation, kTaskList);
    EXPECT_EQ(out.server, "web1");
    EXPECT_EQ(out.user, "admin");
    EXPECT_EQ(out.password, "p w");
    EXPECT_EQ(out.locale, "de_DE.UTF-8");
    EXPECT_EQ(out.task, in.task);

    // The base that several bad cases alter in one place. The magic takes offsets 0 to 3 and the
    // operation offset 4, so substr(4) replaces the magic alone and substr(5) lets a new operation
    // byte in.
    const std::string good = requestBody("list");
    struct Case {
        const char* what;
        std::string body;
    };
    // The texts with a NUL are built with their length, 5 for "li\0st", because a plain literal
    // would end at the NUL and give the valid task "li". The two cases with kMaxTaskText + 1 and
    // kMaxName + 1 go over their bounds by a single byte.
    const Case bad[] = {
        {"empty", ""},
        {"wrong magic", "KXT2" + good.substr(4)},
        {"unknown operation", "KXT1\x09" + good.substr(5)},
        {"cut short", good.substr(0, good.size() - 1)},
        {"trailing bytes", good + "x"},
        {"length past the end", std::string("KXT1\x01") + u32(1000) + "web1"},
        {"NUL in the task", requestBody(std::string("li\0st", 5))},
        {"task over the bound", requestBody(std::string(kMaxTaskText + 1, 'a'))},
        {"user over the bound", std::string("KXT1\x01") + text("web1") + text(std::string(kMaxName + 1, 'u')) +
                                    text("p") + text("C") + text("list")},
        {"request over the bound", std::string(kMaxRequest + 1, 'K')},
        // The writer leaves the count out when there are no attributes; a
        // reader taking a 0 would accept two forms of one request.
        {"attribute count of 0", good + u32(0)},
    };
    for (const Case& c : bad) {
        Request r;
        EXPECT_FALSE(decodeRequest(c.body.data(), c.body.size(), &r, &why)) << c.what;
    }

    // The writer keeps the same bounds as the reader, so a caller learns of a bad task before
    // anything is sent.
    Request tooLong = in;
    tooLong.task.assign(kMaxTaskText + 1, 'x');
    EXPECT_FALSE(encodeRequest(tooLong, &body, &why));
    Request withNul = in;
    withNul.task = std::string("a\0b", 3);
    EXPECT_FALSE(encodeRequest(withNul, &body, &why));
}

// Input attributes travel after the task; a name may repeat; a request
// without them still parses, a cut or overlong list does not.
TEST(TaskChannelMessages, InputAttributesRoundTrip) {
    Request in;
    in.server = "web1";
    in.user = "admin";
    in.password = "pw";
    in.task = "file fsso write";
    // The value of 70000 bytes does not fit a 16-bit length, whose largest value is 65535.
    // Comparing the whole lists afterwards checks the order too, and that both "forms" entries
    // survive.
    in.attributes = {{"junction", "/j"}, {"forms", "a=1"}, {"forms", "b=2"}, {"file_contents", std::string(70000, 'x')}};
    std::string body, why;
    ASSERT_TRUE(encodeRequest(in, &body, &why)) << why;
    Request out;
    ASSERT_TRUE(decodeRequest(body.data(), body.size(), &out, &why)) << why;
    EXPECT_EQ(out.attributes, in.attributes);
    EXPECT_FALSE(decodeRequest(body.data(), body.size() - 1, &out, &why));
    // The value alone fills kMaxRequest, so the other fields push the request over it.
    in.attributes = {{"big", std::string(kMaxRequest, 'y')}};
    EXPECT_FALSE(encodeRequest(in, &body, &why));
    // A request of exactly the largest length is written and read back.
    in.task.clear();
    // Encoding an empty value first measures everything else. If that takes n bytes, a value of
    // kMaxRequest - n bytes fills the request exactly, since the length in front of it has the
    // same size whatever it holds.
    in.attributes = {{"big", ""}};
    ASSERT_TRUE(encodeRequest(in, &body, &why)) << why;
    in.attributes[0].second.assign(kMaxRequest - body.size(), 'y');
    ASSERT_TRUE(encodeRequest(in, &body, &why)) << why;
    EXPECT_EQ(body.size(), kMaxRequest);
    ASSERT_TRUE(decodeRequest(body.data(), body.size(), &out, &why)) << why;
    // One byte past the exact fit must be refused, which pins the bound from both sides.
    in.attributes[0].second.push_back('y');
    EXPECT_FALSE(encodeRequest(in, &body, &why));
    // This request is small, so the NUL in the attribute's value is the only reason left to refuse
    // it.
    in.attributes = {{"nul", std::string("a\0b", 3)}};
    EXPECT_FALSE(encodeRequest(in, &body, &why));
}

TEST(TaskChannelMessages, AnswersRoundTrip) {
    Answer in;
    in.outcome = kRan;
    // The status needs more than 32 bits: cut to that width it would come back as 0x10050049.
    in.status = 0x4910050049ull;
    // The line break and the empty value must both survive, and an attribute with an empty value
    // must not be dropped.
    in.attributes = {{"azn_admin_svc_results", "line 1\nline 2"}, {"kx-admin-errcode", "0x0"}, {"xml_data", ""}};
    const std::string body = encodeAnswer(in);
    Answer out;
    std::string why;
    ASSERT_TRUE(decodeAnswer(body.data(), body.size(), &out, &why)) << why;
    EXPECT_EQ(out.status, in.status);
    EXPECT_EQ(out.attributes, in.attributes);
    // An answer has to end exactly where its last field ends: one byte too few and one too many
    // are both refused.
    EXPECT_FALSE(decodeAnswer(body.data(), body.size() - 1, &out, &why));
    EXPECT_FALSE(decodeAnswer((body + "z").data(), body.size() + 1, &out, &why));
}

// A private store directory and a server on a socket in it; the handler
// records the requests and answers with what the test set.
class TaskChannel : public ::testing::Test {
protected:
    // mkdtemp writes the final name into its argument, hence the writable array. The server is
    // started before it is entered in the server list, so the list names a socket that already
    // exists.
    void SetUp() override {
        char pattern[] = "/tmp/kvchannel-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        socket_ = dir_ + "/web1.admin.sock";
        // The setting belongs to the class and not to one server, so it is made anew for each
        // test; one test below raises it to 600. The short time keeps the test of an unfinished
        // request quick.
        TaskServer::setRequestTimeout(2);
        std::string why;
        server_ = TaskServer::start("web1", socket_, [this](const Request& r) { return handle(r); }, &why);
        ASSERT_NE(server_, nullptr) << why;
        ASSERT_TRUE(registerServer(dir_, "web1", socket_, &why)) << why;
    }
    // The server stops first because its handler uses members of this fixture. server_ is null
    // when SetUp failed before or at the start, and the error code keeps a failed removal from
    // throwing.
    void TearDown() override {
        if (server_ != nullptr) server_->stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Runs while the test's own thread waits in a client call, so the record is made under the
    // lock. The operation is written as a number, which is the "1" at the end of the expected
    // text. Outcome and status keep their defaults, and errcode_ lets a test play a task that
    // failed.
    Answer handle(const Request& r) {
        std::lock_guard lock(mutex_);
        seen_.push_back(r.user + "|" + r.password + "|" + r.locale + "|" + r.task + "|" +
                        std::to_string(r.operation));
        Answer a;
        a.attributes = {{"azn_admin_svc_results", "answer to " + r.task}, {"kx-admin-errcode", errcode_}};
        return a;
    }

    // The fixture keeps the context and frees it in its destructor, so a test can write context()
    // straight into a call. Without user and password the context can read the server list but
    // runs no task.
    ytadmin_context* context(const char* user = "admin", const char* password = "secret") {
        ytadmin_context* c = nullptr;
        ytadmin_response* r = nullptr;
        EXPECT_EQ(ytadmin_context_createstore(dir_.c_str(), user, password, nullptr, &c, &r), 1);
        ytadmin_free(r);
        contexts_.push_back(c);
        return c;
    }

    // Sends raw bytes on a new connection; the answer, if one came.
    bool raw(const std::string& bytes, Answer* answer) {
        // Goes around the client library, which would refuse to write the malformed requests, and
        // speaks to the socket directly.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, socket_.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        writeAll(fd, bytes, 5);
        std::string reply;
        bool tooLong = false;
        const bool got = readFrame(fd, kMaxAnswer, 5, &reply, &tooLong);
        // The server closes the connection after its one answer.
        char more = 0;
        // A return of 0 is the end of the stream; a further byte from the server would give 1.
        EXPECT_EQ(::recv(fd, &more, 1, 0), 0);
        ::close(fd);
        std::string why;
        // False means that no whole frame came or that it did not parse as an answer, so callers
        // check this before they look at the outcome.
        return got && decodeAnswer(reply.data(), reply.size(), answer, &why);
    }

    // Runs after TearDown, so the contexts are freed when the server has stopped and the directory
    // is gone.
    ~TaskChannel() override {
        for (ytadmin_context* c : contexts_) {
            ytadmin_context_delete(c, nullptr);
            ytadmin_free(c);
        }
    }

    std::string dir_, socket_;
    std::unique_ptr<TaskServer> server_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
    std::string errcode_ = "0x0";
    std::vector<ytadmin_context*> contexts_;
};

TEST_F(TaskChannel, ATaskReachesTheHandlerWholeAndTheAnswerComesBack) {
    struct stat st {};
    // lstat does not follow a symbolic link, so the socket itself must be at this path, and with
    // rights for its owner alone.
    ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ytadmin_task_result* result = nullptr;
    ytadmin_response* response = nullptr;
    ASSERT_EQ(ytadmin_server_performtask2(context(), "web1", "fr_FR", "show \"/a b\"", &result, &response), 1)
        << ytadmin_response_getmessage(response, 0);
    ASSERT_EQ(ytadmin_task_result_getcount(result), 2u);
    EXPECT_STREQ(ytadmin_task_result_getname(result, 0), "azn_admin_svc_results");
    EXPECT_STREQ(ytadmin_task_result_getvalue(result, 0), "answer to show \"/a b\"");
    EXPECT_STREQ(ytadmin_task_result_getvalue(result, 1), "0x0");
    EXPECT_EQ(ytadmin_task_result_getstatus(result), 0u);
    ytadmin_free(result);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0], "admin|secret|fr_FR|show \"/a b\"|1");

    // The shape the cluster commands use: the answer lines, and 0 when the
    // task's own status is not 0.
    unsigned long count = 0;
    char** lines = nullptr;
    ASSERT_EQ(ytadmin_server_performtask(context(), "web1", "list", nullptr, nullptr, &count, &lines, &response), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(lines[0], "answer to list");
    // The lines and the array that holds them are separate allocations: each line is freed first,
    // then the array.
    ytadmin_free(lines[0]);
    ytadmin_free(lines);
    // The handler still answers, but with an error code in its attributes. The call then returns 0
    // and yet hands over the answer lines, so they have to be freed on this path too.
    errcode_ = "0x38cfc1ad";
    EXPECT_EQ(ytadmin_server_performtask(context(), "web1", "bad", nullptr, nullptr, &count, &lines, &response), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_NE(std::string(ytadmin_response_getmessage(response, 0)).find("0x38cfc1ad"), std::string::npos);
    ytadmin_free(lines[0]);
    ytadmin_free(lines);
    ytadmin_free(response);
}

TEST_F(TaskChannel, BadMessagesAreRefusedAndTheServerGoesOn) {
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t outcome;
    };
    // In "garbage" the first four letters are read as a length, 0x67617262 or about 1.7 billion,
    // with only three bytes after it. The last case is well formed and differs in the server's
    // name alone, which is why it has an outcome of its own.
    const Case cases[] = {
        {"a length over the bound", u32(kMaxRequest + 1), kBadRequest},
        {"a body that does not parse", frame("KXT1\x01garbage"), kBadRequest},
        {"a task holding NUL", frame(requestBody(std::string("li\0st", 5))), kBadRequest},
        {"a task over the bound", frame(requestBody(std::string(kMaxTaskText + 1, 't'))), kBadRequest},
        {"another server's name",
         frame(std::string("KXT1\x01") + text("web2") + text("admin") + text("secret") + text("C") + text("list")),
         kWrongServer},
    };
    for (const Case& c : cases) {
        Answer a;
        // Even a refused request gets a proper answer before the connection closes, and each case
        // uses a new connection.
        ASSERT_TRUE(raw(c.bytes, &a)) << c.what;
        EXPECT_EQ(a.outcome, c.outcome) << c.what;
        EXPECT_TRUE(a.attributes.empty()) << c.what;
    }
    {
        // A connection that sends part of a request and stops is answered
        // once the request time runs out.
        Answer a;
        // Announces 100 bytes and sends 4. The server's time of 2 from SetUp must run out before
        // the limit of 5 with which raw() waits for the answer, or the test would see none.
        ASSERT_TRUE(raw(u32(100) + "KXT1", &a));
        EXPECT_EQ(a.outcome, kBadRequest);
    }
    // No refused request may have reached the handler, the one for the wrong server included. The
    // valid request that follows shows that the server still works and brings the count to 1.
    EXPECT_TRUE(seen_.empty());
    Answer good;
    ASSERT_TRUE(raw(frame(requestBody("list")), &good));
    EXPECT_EQ(good.outcome, kRan);
    EXPECT_EQ(seen_.size(), 1u);
}

// Connections that send nothing take no task thread: a task runs beside
// more of them than tasks may run at once (the request time is long here,
// so that none of them is closed for it meanwhile).
TEST_F(TaskChannel, SilentConnectionsLeaveATaskItsTurn) {
    // The new time is set between stopping the old server and starting the next. The new one uses
    // the same socket path, so the entry SetUp made in the server list still leads to it.
    server_->stop();
    TaskServer::setRequestTimeout(600);
    std::string why;
    server_ = TaskServer::start("web1", socket_, [this](const Request& r) { return handle(r); }, &why);
    ASSERT_NE(server_, nullptr) << why;
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, socket_.c_str());
        // Connecting succeeds once the connection is queued on the listening socket, so this does
        // not show that the server has taken it up. The task's own connection comes in behind
        // these twenty.
        ASSERT_EQ(::connect(silent.back(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ytadmin_task_result* result = nullptr;
    ytadmin_response* response = nullptr;
    EXPECT_EQ(ytadmin_server_performtask2(context(), "web1", nullptr, "list", &result, &response), 1)
        << ytadmin_response_getmessage(response, 0);
    ytadmin_free(result);
    ytadmin_free(response);
    EXPECT_EQ(seen_.size(), 1u);
    for (int fd : silent) ::close(fd);
}

// The socket's owner and root may use it; nobody else, and only while its
// owner serves it.
TEST_F(TaskChannel, TheClientRefusesASocketOthersCouldReachOrThatAnotherUserOwns) {
    ytadmin_task_result* result = nullptr;
    ytadmin_response* response = nullptr;
    // The caller owns the socket here, so the refusal comes from the mode alone. Putting 0600 back
    // keeps this reason out of the checks that follow.
    ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
    EXPECT_EQ(ytadmin_server_performtask2(context(), "web1", nullptr, "list", &result, &response), 0);
    EXPECT_NE(std::string(ytadmin_response_getmessage(response, 0)).find("other users"), std::string::npos);
    ytadmin_free(response);
    ASSERT_EQ(::chmod(socket_.c_str(), 0600), 0);

    // The check of the mode above has already run for every user; only the part from here on is
    // skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "changing a socket's owner and the caller's user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // getpwnam returns storage that a later lookup may overwrite, so the two numbers are copied
    // out at once.
    const uid_t nobodyUid = nobody->pw_uid;
    const gid_t nobodyGid = nobody->pw_gid;

    // Another user on the way to the server list and the socket: policyctl
    // as that user is refused before it connects, naming both users.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir_ + "/servers.conf").c_str(), 0644), 0);
    kvtest::ProgramRun asNobody;
    asNobody.asUser = nobodyUid;
    asNobody.input = "secret\n";
    // A separate program is needed because the check depends on the user of the calling process,
    // and the test itself has to remain root for the steps after it.
    const kvtest::ProgramResult run = kvtest::runProgram(
        {std::string(std::getenv("KV_TEST_BINARY_DIR")) + "/platform/azn/policyctl/policyctl", "--store", dir_,
         "server", "task", "--admin", "admin", "web1", "list"},
        asNobody);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(socket_ + " belongs to the user root, not to the caller (nobody); only its owner and root "
                                     "may use it: refused"),
              std::string::npos)
        << run.err;

    // Root takes a socket of another user only when that user serves it:
    // this one is served by root.
    ASSERT_EQ(::chown(socket_.c_str(), nobodyUid, nobodyGid), 0);
    EXPECT_EQ(ytadmin_server_performtask2(context(), "web1", nullptr, "list", &result, &response), 0);
    EXPECT_NE(std::string(ytadmin_response_getmessage(response, 0)).find(socket_ + " is served by another user: refused"),
              std::string::npos)
        << ytadmin_response_getmessage(response, 0);
    ytadmin_free(response);
    // Every refusal in this test happened before the handler was given a task.
    EXPECT_TRUE(seen_.empty());
}

TEST_F(TaskChannel, UnknownServersAndContextsWithoutUser) {
    ytadmin_task_result* result = nullptr;
    ytadmin_response* response = nullptr;
    EXPECT_EQ(ytadmin_server_performtask2(context(), "web9", nullptr, "list", &result, &response), 0);
    EXPECT_NE(std::string(ytadmin_response_getmessage(response, 0)).find("not in the server list"),
              std::string::npos);
    ytadmin_free(response);
    // A context without a user is refused for tasks even on a registered server, yet the same
    // context may list the servers.
    ytadmin_context* listOnly = context(nullptr, nullptr);
    EXPECT_EQ(ytadmin_server_performtask2(listOnly, "web1", nullptr, "list", &result, &response), 0);
    ytadmin_free(response);
    unsigned long count = 0;
    char** names = nullptr;
    ASSERT_EQ(ytadmin_server_list(listOnly, &count, &names, &response), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(names[0], "web1");
    ytadmin_free(names[0]);
    ytadmin_free(names);
}

TEST_F(TaskChannel, StoppingRemovesTheSocket) {
    // TearDown stops the server once more after this, so stop() has to bear being called twice.
    server_->stop();
    struct stat st {};
    EXPECT_NE(::lstat(socket_.c_str(), &st), 0);
    ytadmin_task_result* result = nullptr;
    ytadmin_response* response = nullptr;
    EXPECT_EQ(ytadmin_server_performtask2(context(), "web1", nullptr, "list", &result, &response), 0);
    ytadmin_free(response);
}

TEST(TaskServerList, EntriesAreEnteredReplacedAndRemovedByTheirOwnSocket) {
    char pattern[] = "/tmp/kvservers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::string why;
    ASSERT_TRUE(registerServer(dir, "web1", "/run/a.sock", &why)) << why;
    ASSERT_TRUE(registerServer(dir, "web2", "/run/b.sock", &why)) << why;
    // Entering a known name again replaces its socket and adds no second entry: three calls leave
    // two servers, with web1 at /run/c.sock.
    ASSERT_TRUE(registerServer(dir, "web1", "/run/c.sock", &why)) << why;
    std::vector<std::pair<std::string, std::string>> servers;
    ASSERT_TRUE(readServerList(dir, &servers, &why));
    EXPECT_EQ(servers, (std::vector<std::pair<std::string, std::string>>{{"web1", "/run/c.sock"},
                                                                         {"web2", "/run/b.sock"}}));
    // A server that stops removes only an entry that still names its socket.
    ASSERT_TRUE(unregisterServer(dir, "web1", "/run/a.sock", &why));
    ASSERT_TRUE(readServerList(dir, &servers, &why));
    EXPECT_EQ(servers.size(), 2u);
    ASSERT_TRUE(unregisterServer(dir, "web1", "/run/c.sock", &why));
    ASSERT_TRUE(readServerList(dir, &servers, &why));
    EXPECT_EQ(servers, (std::vector<std::pair<std::string, std::string>>{{"web2", "/run/b.sock"}}));
    // Written as they stand, these would change the shape of the list: an equals sign would blur
    // where the name ends, and the line break would put "[evil]" on a line of its own.
    EXPECT_FALSE(registerServer(dir, "bad=name", "/run/x", &why));
    EXPECT_FALSE(registerServer(dir, "web3", "/run/x\n[evil]", &why));
    // No temporary file is left behind.
    size_t files = 0;
    // Each name other than store.lock adds 1, so the expected total of 1 is the list itself, after
    // successful and refused calls alike.
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.path().filename() != "store.lock";
    EXPECT_EQ(files, 1u);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
