// A name in the protected-object space ("/Vortane/<server>/<junction>/...").
// Every setter normalises and validates the text, so that the ACL check, the
// identity headers and the portal map only ever ask the authorization runtime
// about well-formed names.
#ifndef KX_AZN_KXOBJECTNAME_H
#define KX_AZN_KXOBJECTNAME_H

#include <string>
#include <string_view>

#include "zfc/ZUTF8ConstString.h"
#include "zfc/ZUTF8String.h"

class KXObjectName {
public:
    static constexpr char separator_ = '/';
    static constexpr const char* separatorStr_ = "/";

    KXObjectName() = default;
    explicit KXObjectName(const char* text) { validateAndCopy(text); }
    explicit KXObjectName(const unsigned char* text) { validateAndCopy(reinterpret_cast<const char*>(text)); }
    explicit KXObjectName(const ZUTF8String_7_0_0& text) { validateAndCopy(text.view()); }
    explicit KXObjectName(const ZUTF8ConstString_7_0_0& text) { validateAndCopy(text.view()); }
    // A trusted copy: marked valid without validation (a parent of a valid name).
    KXObjectName(const ZUTF8ConstString_7_0_0& text, int) : valid_(1), text_(text.view()) {}
    KXObjectName(const KXObjectName&) = default;
    KXObjectName& operator=(const KXObjectName&) = default;
    KXObjectName& operator=(const char* text) {
        validateAndCopy(text);
        return *this;
    }
    KXObjectName& operator=(const ZUTF8String_7_0_0& text) {
        validateAndCopy(text.view());
        return *this;
    }

    // The normalised form of `source` written into `out` (whose room is
    // reused); false, with `out` empty, when it is not a valid name.
    static bool normalise(std::string_view source, std::string& out);

    bool isValid() const { return valid_ != 0; }
    const std::string& text() const { return text_; }
    const char* c_str() const { return text_.c_str(); }

    void append(std::string_view text);
    void append(const KXObjectName& other) { append(std::string_view(other.text_)); }
    void prepend(std::string_view text);
    void prepend(const KXObjectName& other);

    KXObjectName parent() const;
    void walkUp();
    int depth() const;
    std::string elementAt(int n) const;
    std::string subString(int n) const;
    bool isDescendent(const KXObjectName& other, bool orEqual) const;
    bool isAncestor(const KXObjectName& other, bool orEqual) const;
    void walkDown(KXObjectName& target) const;
    void pushAncestor(const KXObjectName& other);
    void popAncestor(const KXObjectName& other);
    bool isLessThan(const KXObjectName& other) const { return other.text_ < text_; }

private:
    void validateAndCopy(const char* text) { validateAndCopy(std::string_view(text != nullptr ? text : "")); }
    void validateAndCopy(std::string_view text);

    unsigned char valid_ = 0;
    std::string text_;
};

#endif
