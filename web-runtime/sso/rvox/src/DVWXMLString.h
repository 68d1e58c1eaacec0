// A text held twice: as given (UTF-8, the proxy's local code page) and as
// XML characters (UTF-16) for the DOM.
#ifndef RVOX_DVWXMLSTRING_H
#define RVOX_DVWXMLSTRING_H

#include <string>

class DVWXMLString {
public:
    DVWXMLString() = default;
    explicit DVWXMLString(const char* text) { setChars(text); }

    // Replaces both forms. Bytes that are not UTF-8 become U+FFFD.
    void setChars(const char* text);

    const char* local() const { return local_.c_str(); }
    const char16_t* xml() const { return xml_.c_str(); }
    bool empty() const { return local_.empty(); }

private:
    std::string local_;
    std::u16string xml_;
};

#endif
