// A duplex stream connected to a forked child process: what is written
// reaches the child's standard input, its standard output is read back. Both
// ends are one local socket pair, so closing the output alone gives the child
// end of input while its answer can still be read.
#ifndef DVWEB_EXECSTREAM_H
#define DVWEB_EXECSTREAM_H

#include <sys/types.h>

#include <climits>
#include <cstdint>

#include "dvweb/ByteStream.h"

class ExecStream : public DuplexByteStream {
  public:
    using DuplexByteStream::doRead;
    using DuplexByteStream::doWrite;
    static constexpr int kNoDescriptor = INT_MAX;

    ExecStream() = default;
    ExecStream(const ExecStream&) = delete;
    ExecStream& operator=(const ExecStream&) = delete;
    ~ExecStream() override;

    // argv and directory are UTF-8. With envp the first argument must be a
    // path; without it PATH is searched with the parent's environment.
    unsigned long startChild(const char* const* argv, const char* const* envp,
                             const char* directory);
    // Closes the stream and waits (without limit) for the child to end.
    unsigned long waitChild();

    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    unsigned long doRead(char** data, size_t* got) override;
    unsigned long closeInput() override;
    unsigned long closeStream() override;
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;
    unsigned long closeOutput() override;

    // Seconds to wait on each read and write; 0 waits without limit.
    void setTimeout(int32_t seconds) { timeout_ = seconds; }
    pid_t childPid() const { return child_; }
    // The exit status of the last child waited for (as waitpid gives it).
    int childStatus() const { return childStatus_; }

    // Frees every string of a NULL-terminated array, then the array.
    static void lfreeCharArray(char** array);

  private:
    int32_t timeout_ = 0;
    pid_t child_ = 0;
    int readFd_ = kNoDescriptor;
    int writeFd_ = kNoDescriptor;
    bool inputOpen_ = false;
    bool outputOpen_ = false;
    int childStatus_ = 0;
};

#endif
