// The exception family of the risk-based plug-in: missing configuration and
// unreadable numbers. Thrown by value, caught by reference; the entry
// points turn any of them into a failed call with a message.
#ifndef RBA_NROXEXCEPTION_H
#define RBA_NROXEXCEPTION_H

#include <exception>
#include <string>
#include <utility>

class NROXException : public std::exception {
public:
    explicit NROXException(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

class ParseException : public NROXException {
public:
    using NROXException::NROXException;
};
class StanzaMissingException : public NROXException {
public:
    using NROXException::NROXException;
};
class HeaderNameMissingException : public NROXException {
public:
    using NROXException::NROXException;
};
class AuthenticationLevelMissingException : public NROXException {
public:
    using NROXException::NROXException;
};
class ObligationMissingException : public NROXException {
public:
    using NROXException::NROXException;
};

#endif
