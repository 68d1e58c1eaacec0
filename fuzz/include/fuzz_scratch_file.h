// One input file for a whole fuzzing run, rewritten by each input and
// removed at exit, in a private directory below $TMPDIR (or /tmp).
#ifndef KV_FUZZ_SCRATCH_FILE_H
#define KV_FUZZ_SCRATCH_FILE_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzScratchFile {
public:
    // name: the directory's prefix, so that a crash's leftovers say whose.
    explicit FuzzScratchFile(const char* name) {
        const char* base = getenv("TMPDIR");
        dir_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + name + ".XXXXXX";
        if (mkdtemp(dir_.data()) == nullptr) abort();
        path_ = dir_ + "/input.conf";
    }
    ~FuzzScratchFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    FuzzScratchFile(const FuzzScratchFile&) = delete;
    FuzzScratchFile& operator=(const FuzzScratchFile&) = delete;

    const char* write(const std::uint8_t* data, std::size_t size) {
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) abort();
        for (std::size_t done = 0; done < size;) {
            ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) abort();
            done += static_cast<std::size_t>(n);
        }
        close(fd);
        return path_.c_str();
    }

private:
    std::string dir_;
    std::string path_;
};

#endif
