// The exception the foundation classes throw on failure: a message text and
// the status code behind it.
#ifndef ZFC_ZEXCEPTION_H
#define ZFC_ZEXCEPTION_H

#include <cstdint>
#include <stdexcept>
#include <string>

class ZException_7_0_0 : public std::runtime_error {
public:
    explicit ZException_7_0_0(const std::string& text, std::uint32_t status = 0)
        : std::runtime_error(text), status_(status) {}
    std::uint32_t status() const { return status_; }

private:
    std::uint32_t status_;
};

// The process's message service: where a caller reports a caught exception.
class ZMessageService_7_0_0 {
public:
    static ZMessageService_7_0_0& messageService();
    // Writes the exception's text to the process's standard error, one line.
    void report(const ZException_7_0_0& exception);
};

#endif
