// A local junction in the running daemon, asked with curl: a file, a
// directory redirect and listing, a CGI program, and a file written with
// PUT and removed with DELETE.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "../../../daemon/tests/daemon_test_support.h"
#include "jctlocal_support.h"
#include "junctions/junctionDb.h"
#include "junctions/tarv_jct.h"

namespace {

using daemon_test::Instance;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test runs its own daemon process over files in the instance's home, with one junction at
// "/" on docs and one at "/local" on files_. Requests go out through a separate curl process, so a
// test reads the status line and headers as plain text and then looks at files_ on disk to see
// what the daemon really did there.
class LocalJunctionDaemon : public ::testing::Test {
  protected:
    // The files and junction records are in place before the daemon is launched. When a step
    // before the pid file is read fails, pid_ is still 0 and TearDown has no process to signal.
    void SetUp() override {
        files_ = instance_.home() + "/files";
        jctlocal::writeFile(files_ + "/note.txt", "a note\n");
        jctlocal::writeFile(files_ + "/dir/one.txt", "1");
        // The doubled backslashes leave \r\n in the script, where printf turns them into the CRLF
        // pairs that end the CGI header and its blank line. Mode 0755 makes the file executable.
        jctlocal::writeFile(files_ + "/cgi/hello.sh",
                            "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                            "echo \"method=$REQUEST_METHOD query=$QUERY_STRING\"\n",
                            0755);
        // Each variable ends its own line, so an empty one shows up as "software=" directly
        // followed by a newline, which is the text the test looks for.
        jctlocal::writeFile(files_ + "/cgi/env.sh",
                            "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                            "echo \"software=$SERVER_SOFTWARE\"\necho \"name=$SERVER_NAME\"\n"
                            "echo \"gateway=$GATEWAY_INTERFACE\"\n",
                            0755);
        // All of these files hold the same single byte, so only the extension can lead to
        // different media types.
        for (const char* name : {"pic.svg", "font.woff2", "code.wasm", "data.json", "page.html", "clip.mp4"})
            jctlocal::writeFile(files_ + "/types/" + name, "x");
        addJunction("/", instance_.home() + "/docs");
        addJunction("/local", files_);
        instance_.prepare();
        // Requests come without a login: let them read, run, list, write
        // and delete below the root (an unauthenticated user gets no more
        // than any other user).
        for (const char* who : {"unauthenticated", "any-other"}) {
            const daemon_test::RunResult acl =
                instance_.policy({"acl", "set", "default-vortane", who, "Trxlmd"});
            ASSERT_EQ(acl.status, 0) << acl.err;
        }
        const daemon_test::RunResult launch = instance_.run({});
        ASSERT_EQ(launch.status, 0) << launch.err;
        pid_ = instance_.pidFromFile();
        ASSERT_GT(pid_, 0);
        instance_.track(pid_);
    }
    // The daemon is asked to stop and then waited for, because instance_ is destroyed after this
    // method and should not go while its process still runs.
    void TearDown() override {
        if (pid_ > 0 && daemon_test::alive(pid_)) {
            kill(pid_, SIGTERM);
            EXPECT_TRUE(daemon_test::eventually([&] { return !daemon_test::alive(pid_); }));
        }
    }

    // The record starts zeroed and gets heap copies of its strings, since jct_destroy is called on
    // it afterwards. st starts at 1, so an add_jct that did not set it would count as a failure.
    void addJunction(const char* point, const std::string& dir) {
        tarv_jct_s_t record{};
        record.jct_point = strdup(point);
        record.type = JCT_TYPE_LOCAL;
        record.local.local_dir = strdup(dir.c_str());
        junctionDb db((instance_.home() + "/jct").c_str());
        unsigned long st = 1;
        db.add_jct(&record, record.jct_point, &st);
        jct_destroy(&record);
        ASSERT_EQ(st, 0u) << point;
    }

    // With -i the status line and headers come before the body in out, and -s -S keeps the
    // progress meter out of err but leaves error messages in. An HTTP error such as 404 still
    // gives exit status 0, as -f is not passed, so tests must check the status line too. The path
    // is appended as it stands, query included.
    daemon_test::RunResult curl(const std::vector<std::string>& options, const std::string& path) {
        std::vector<std::string> args = {"/usr/bin/curl", "-s", "-S", "-i", "--max-time", "30"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("http://127.0.0.1:" + std::to_string(instance_.port()) + path);
        return daemon_test::run_program(args, {}, instance_.home());
    }

    Instance instance_;
    std::string files_;
    pid_t pid_ = 0;
};

TEST_F(LocalJunctionDaemon, ServesFilesListingsAndPrograms) {
    const auto file = curl({}, "/local/note.txt");
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_THAT(file.out, StartsWith("HTTP/1.1 200"));
    // "a note" and its newline make 7 bytes.
    EXPECT_THAT(file.out, HasSubstr("content-length: 7\r\n"));
    EXPECT_THAT(file.out, ::testing::EndsWith("\r\n\r\na note\n"));

    // curl gets no -L, so it does not follow the redirect and the 301 itself is seen.
    const auto redirect = curl({}, "/local/dir");
    EXPECT_THAT(redirect.out, StartsWith("HTTP/1.1 301"));
    EXPECT_THAT(redirect.out, HasSubstr("/local/dir/\r\n"));

    const auto listing = curl({}, "/local/dir/");
    EXPECT_THAT(listing.out, StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(listing.out, HasSubstr("<A HREF=\"one.txt\">one.txt</A>"));

    const auto program = curl({}, "/local/cgi/hello.sh?x=1");
    EXPECT_THAT(program.out, StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(program.out, HasSubstr("method=GET query=x=1"));

    const auto missing = curl({}, "/local/none.txt");
    EXPECT_THAT(missing.out, StartsWith("HTTP/1.1 404"));
}

TEST_F(LocalJunctionDaemon, PutAndDeleteChangeTheDirectory) {
    // SetUp makes no "up" directory, so this PUT also needs the missing parent to be created.
    const auto put = curl({"-X", "PUT", "--data-binary", "written by PUT"}, "/local/up/new.txt");
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_THAT(put.out, StartsWith("HTTP/1.1 201"));
    EXPECT_EQ(jctlocal::readFile(files_ + "/up/new.txt"), "written by PUT");

    // Read back through the junction.
    const auto again = curl({}, "/local/up/new.txt");
    EXPECT_THAT(again.out, ::testing::EndsWith("written by PUT"));

    const auto removed = curl({"-X", "DELETE"}, "/local/up/new.txt");
    EXPECT_THAT(removed.out, StartsWith("HTTP/1.1 200"));
    EXPECT_FALSE(std::filesystem::exists(files_ + "/up/new.txt"));
}

// A client that sends half its announced body and goes away, and several
// clients replacing one file at once: the file always holds one whole
// upload (the old one after the cut), never a mix or a partial one.
TEST_F(LocalJunctionDaemon, CutAndConcurrentUploadsNeverCorruptTheFile) {
    // This gives the cut upload an old version to leave alone; the 201 shows that the file was
    // new.
    const auto first = curl({"-X", "PUT", "--data-binary", "original"}, "/local/up/f.txt");
    ASSERT_THAT(first.out, StartsWith("HTTP/1.1 201")) << first.err;

    {
        // A raw socket lets the header announce 200000 bytes while only 100000 follow.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(instance_.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string head =
            "PUT /local/up/f.txt HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-length: 200000\r\n\r\n";
        const std::string half = head + std::string(100000, 'h');
        size_t sent = 0;
        // send may take only part of the data, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a closed connection into an error return, where SIGPIPE would end the
        // test program.
        while (sent < half.size()) {
            const ssize_t n = send(fd, half.data() + sent, half.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        close(fd);
    }
    // Temporary upload files are recognised by ".put-" in their names; the count covers the
    // target's own directory.
    const auto leftovers = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(files_ + "/up"))
            count += entry.path().filename().string().find(".put-") != std::string::npos;
        return count;
    };
    // The daemon notices the closed connection in its own time, so the check is repeated until no
    // temporary file is left, and only then is f.txt read.
    EXPECT_TRUE(daemon_test::eventually([&] { return leftovers() == 0; }));
    EXPECT_EQ(jctlocal::readFile(files_ + "/up/f.txt"), "original");

    constexpr size_t kSize = 512 * 1024;
    const std::string letters = "abc";
    // Each body is one letter repeated 524288 times, so bytes from two uploads in one file are
    // easy to detect.
    for (char letter : letters) daemon_test::write_file(instance_.home() + "/body-" + letter, std::string(kSize, letter));
    std::mutex answersLock;
    std::string answers;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> uploads;
        for (char letter : letters) {
            // letter is captured by value because each thread needs its own; the rest is captured
            // by reference and outlives the threads, which are joined within the round.
            uploads.emplace_back([&, letter] {
                const auto r = curl({"-X", "PUT", "--data-binary", "@" + instance_.home() + "/body-" + letter},
                                    "/local/up/f.txt");
                // The lock is taken after curl has returned, so it guards the shared text without
                // putting the uploads one after another.
                std::lock_guard<std::mutex> hold(answersLock);
                answers += std::to_string(r.status) + " " + r.out.substr(0, r.out.find('\r')) + " " + r.err + "\n";
            });
        }
        // All uploads must have ended before the file is read. Which letter wins is left open: the
        // full size rules out a partial file, and a single repeated letter rules out a mixed one.
        for (auto& u : uploads) u.join();
        const std::string now = jctlocal::readFile(files_ + "/up/f.txt");
        ASSERT_EQ(now.size(), kSize) << "round " << round << "\n" << answers;
        EXPECT_EQ(now.find_first_not_of(now[0]), std::string::npos) << "round " << round << ": a mixed file";
    }
    EXPECT_EQ(leftovers(), 0) << answers;
}

// The shipped configuration: CGI programs see the CGI/1.1 variables the
// runner sets (not blanks from a list naming them again), and files get the
// media types of the system's table unless the configuration names its own.
TEST_F(LocalJunctionDaemon, ShippedConfigurationGivesCgiVariablesAndMediaTypes) {
    const auto program = curl({}, "/local/cgi/env.sh");
    ASSERT_EQ(program.status, 0) << program.err;
    EXPECT_THAT(program.out, StartsWith("HTTP/1.1 200"));
    // (REMOTE_ADDR comes from the client's credential, which carries no
    // address before authentication exists; it is not checked here.)
    for (const char* blank : {"software=\n", "name=\n", "gateway=\n"})
        EXPECT_THAT(program.out, ::testing::Not(HasSubstr(blank))) << program.out;
    EXPECT_THAT(program.out, HasSubstr("gateway=CGI/1.1\n"));

    const struct {
        const char* file;
        const char* type;
    } types[] = {
        {"pic.svg", "image/svg+xml"},      {"font.woff2", "font/woff2"}, {"code.wasm", "application/wasm"},
        {"data.json", "application/json"}, {"page.html", "text/html"},   {"clip.mp4", "video/mp4"},
    };
    // The expected text includes the closing CRLF, so a type followed by a parameter such as a
    // charset would not match.
    for (const auto& t : types) {
        const auto file = curl({}, std::string("/local/types/") + t.file);
        EXPECT_THAT(file.out, HasSubstr(std::string("content-type: ") + t.type + "\r\n")) << t.file;
    }
}

}  // namespace
