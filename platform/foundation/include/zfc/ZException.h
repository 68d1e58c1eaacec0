// The exception the foundation classes throw on failure: a message text and
// the status code behind it.
#ifndef ZFC_ZEXCEPTION_H
#define ZFC_ZEXCEPTION_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

class ZException_7_0_0 : public std::runtime_error {
public:
    explicit ZException_7_0_0(const std::string& text, std::uint32_t status = 0, const char* file = "",
                              int line = 0)
        : std::runtime_error(text), status_(status), file_(file != nullptr ? file : ""), line_(line) {}
    std::uint32_t status() const { return status_; }
    // Where in the source the exception was raised ("" and 0 when unknown).
    const char* sourceFile() const { return file_; }
    int sourceLine() const { return line_; }

private:
    std::uint32_t status_;
    const char* file_;
    int line_;
};

// A file could not be read or written; errnum() is the system's error.
class ZIOException_7_0_0 : public ZException_7_0_0 {
public:
    ZIOException_7_0_0(const std::string& text, int errnum, const char* file = "", int line = 0)
        : ZException_7_0_0(text, 0, file, line), errnum_(errnum) {}
    int errnum() const { return errnum_; }

private:
    int errnum_;
};

// A file's contents are not valid: the line (from 1) and its text.
class ZInvalidDataException_7_0_0 : public ZException_7_0_0 {
public:
    ZInvalidDataException_7_0_0(const std::string& text, long line, std::string data, const char* file = "",
                                int sourceLine = 0)
        : ZException_7_0_0(text, 0, file, sourceLine), line_(line), data_(std::move(data)) {}
    long line() const { return line_; }
    const std::string& data() const { return data_; }

private:
    long line_;
    std::string data_;
};

// The process's message service: where a caller reports a caught exception.
class ZMessageService_7_0_0 {
public:
    static ZMessageService_7_0_0& messageService();
    // Writes the exception's text to the process's standard error, one line.
    void report(const ZException_7_0_0& exception);
};

#endif
