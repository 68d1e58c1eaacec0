// Runs the host, port and address checks over arbitrary text and matches
// arbitrary wildcard patterns. The input is "pattern NUL text" for the
// matcher; every piece is also given to the syntax checks. Texts sit in heap
// blocks of their exact size, so a check that reads past the NUL is caught.
#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "webcore/kvw_net.h"
#include "webcore/wildmat.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

// An exact-size NUL-terminated copy.
class HeapText {
  public:
    explicit HeapText(const std::string& text) : text_(static_cast<char*>(malloc(text.size() + 1))) {
        std::memcpy(text_, text.c_str(), text.size() + 1);
    }
    ~HeapText() { free(text_); }
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    const char* get() const { return text_; }

  private:
    char* text_;
};

bool only(const std::string& text, const char* allowed) {
    return text.find_first_not_of(allowed) == std::string::npos;
}

void syntaxChecks(const std::string& text) {
    HeapText copy(text);
    if (isHostName(copy.get())) check(!text.empty() && text.size() <= 255);
    if (isPort(copy.get())) {
        check(!text.empty() && text.size() <= 5 && only(text, "0123456789"));
        const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
        check(value >= 1 && value <= 65535);
    }
    if (isIpAddress2(AF_INET, copy.get())) {
        check(only(text, "0123456789.") && text.size() <= 15);
        // Every address the system itself would read is accepted as well.
    }
    unsigned char address[16];
    if (inet_pton(AF_INET, text.c_str(), address) == 1) check(isIpAddress2(AF_INET, copy.get()));
    if (isIpAddress2(AF_INET6, copy.get()))
        check(only(text, "0123456789abcdefABCDEF:.") && text.size() <= 45);
    check(isIpAddress2(AF_UNIX, copy.get()) == 0);
}

template <typename C>
std::vector<C> widen(const std::string& text) {
    std::vector<C> out;
    for (char c : text) out.push_back(static_cast<C>(static_cast<unsigned char>(c)));
    out.push_back(0);
    return out;
}

bool isAscii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A pattern that matches exactly the given text.
std::string literalPattern(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += '\\';
        out += c;
    }
    return out;
}

void wildcards(const std::string& pattern, const std::string& text) {
    HeapText p(pattern);
    HeapText t(text);
    const int bytes = wildmat(t.get(), p.get());
    check(bytes == 0 || bytes == 1);
    if (isAscii(pattern) && isAscii(text)) {
        // The three widths run one algorithm; on ASCII they must agree.
        check(wildmat_w(widen<wchar_t>(text).data(), widen<wchar_t>(pattern).data()) == bytes);
        check(wildmat_u(widen<char16_t>(text).data(), widen<char16_t>(pattern).data()) == bytes);
    }
    check(wildmat(t.get(), "*") == 1);
    HeapText exact(literalPattern(text));
    check(wildmat(t.get(), exact.get()) == 1);
    if (pattern != text) {
        HeapText other(literalPattern(pattern));
        check(wildmat(t.get(), other.get()) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const size_t nul = raw.find('\0');
    const std::string pattern = raw.substr(0, nul);
    std::string text = nul == std::string::npos ? std::string() : raw.substr(nul + 1);
    text = text.c_str();  // up to a second NUL
    syntaxChecks(pattern);
    syntaxChecks(text);
    wildcards(pattern, text);
    return 0;
}
