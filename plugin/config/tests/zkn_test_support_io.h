// The console of a test's own: standard input from a text, standard output
// and error into files, put back by finish().
#ifndef ZKN_TEST_SUPPORT_IO_H
#define ZKN_TEST_SUPPORT_IO_H

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "zkncfg_test_support.h"

namespace zkncfg_test {

// Redirects descriptors 0 to 2 of the whole process, so nested captures must end in reverse order.
// The files live in a temporary directory until finish() has read them.
class ConsoleCapture {
public:
    explicit ConsoleCapture(const std::string& input) {
        char pattern[] = "/tmp/zkncfg_console_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        writeFile(dir_ + "/in", input);
        // Text still buffered from before would otherwise land in the capture files.
        fflush(stdout);
        fflush(stderr);
        // Keeps the real console open under other numbers for finish() to restore.
        saved_[0] = ::dup(0);
        saved_[1] = ::dup(1);
        saved_[2] = ::dup(2);
        const int in = ::open((dir_ + "/in").c_str(), O_RDONLY);
        const int out = ::open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(in);
        ::close(out);
        ::close(err);
        // An end-of-file mark left by earlier reading would hide the new input.
        clearerr(stdin);
    }
    ~ConsoleCapture() { finish(); }
    // A copy would restore and close the same saved descriptors a second time.
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Puts the console back; what was written to standard output.
    std::string finish() {
        if (!done_) {
            done_ = true;
            // Must precede the dup2() calls, or buffered test output would reach the real console
            // instead of the files.
            fflush(stdout);
            fflush(stderr);
            for (int fd = 0; fd < 3; ++fd) {
                ::dup2(saved_[fd], fd);
                ::close(saved_[fd]);
            }
            clearerr(stdin);
            out_ = readFile(dir_ + "/out");
            err_ = readFile(dir_ + "/err");
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
        return out_;
    }
    // Ends the capture first, since err_ is filled only there.
    const std::string& errors() {
        finish();
        return err_;
    }

private:
    std::string dir_;
    int saved_[3] = {-1, -1, -1};
    bool done_ = false;
    std::string out_, err_;
};

}  // namespace zkncfg_test

#endif
