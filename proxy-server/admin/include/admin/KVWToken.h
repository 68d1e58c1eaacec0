// The tokens of one administration command line: a word or quoted string as
// written (text) and lower-cased (lower), so that command words match
// without regard to case while values keep theirs; the options a command
// syntax declares; the options found on a line. A token also converts its
// text to the typed values commands take and formats them for output.
#ifndef KX_ADMIN_KVWTOKEN_H
#define KX_ADMIN_KVWTOKEN_H

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

class KVWToken {
public:
    KVWToken() = default;
    explicit KVWToken(std::string text);
    virtual ~KVWToken() = default;
    KVWToken(const KVWToken&) = default;
    KVWToken& operator=(const KVWToken&) = default;

    const std::string& text() const { return text_; }
    const std::string& lower() const { return lower_; }

    uint32_t hash() const;
    // Case-sensitive order of the texts.
    int compare(const KVWToken& other) const;
    bool equalsignorecase(const KVWToken& other) const { return lower_ == other.lower_; }

    // The other token's text (or the word) begins with this token's text:
    // how an abbreviation typed by the user is tested against a full word.
    bool partialMatch(const KVWToken& other) const;
    bool partialMatch(std::string_view word) const;

    // Typed values; each returns 1 (true) and the value, or 0 and leaves a
    // neutral value (see the .cpp for the accepted forms).
    int asBool(int* value) const;
    int asAbsoluteDate(std::time_t* time) const;
    int asRelativeTime(long* seconds) const;
    int asUnsignedInt(unsigned int* value) const;
    bool asPortRange() const;
    bool asUnlimited() const { return text_ == "unlimited"; }
    bool asDisable() const { return text_ == "disable"; }
    bool asUnset() const { return text_ == "unset"; }
    // The text read as a decimal number, unchecked.
    uint32_t asUnsigned32() const;

    // Formatters for output (catalog texts in the process locale for the
    // boolean).
    static std::string formatBool(int flag);
    static std::string formatUnlimited() { return "unlimited"; }
    static std::string formatDisable() { return "disable"; }
    static std::string formatUnset() { return "unset"; }
    static std::string formatAbsoluteDate(std::time_t seconds);
    static std::string formatRelativeTime(unsigned long seconds);
    static std::string formatUnsignedInt(unsigned int value);

protected:
    std::string text_;
    std::string lower_;
};

// An option a command syntax declares: its name with the leading "-" and
// whether a value follows it.
class KVWOption : public KVWToken {
public:
    KVWOption(std::string name, bool takesValue) : KVWToken(std::move(name)), takesValue_(takesValue) {}
    bool takesValue() const { return takesValue_; }

private:
    bool takesValue_;
};

// An option found on a command line: its name (the declared one for the
// standard parser, as typed for the option-style parser) and its value
// (empty when given without one).
class KVWFoundOption : public KVWToken {
public:
    KVWFoundOption(std::string name, std::string value) : KVWToken(std::move(name)), value_(std::move(value)) {}
    const std::string& value() const { return value_; }

private:
    std::string value_;
};

using KVWTokenList = std::vector<KVWToken>;
using KVWOptionList = std::vector<KVWOption>;
using KVWFoundOptionList = std::vector<KVWFoundOption>;

#endif
