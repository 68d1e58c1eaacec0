// One argument rule of a forms sign-on login page: which form input gets
// which value (the user's back-end name or password from the credential
// vault, an attribute of the user's credential, or a fixed text).
#ifndef JUNCTIONS_SSO_FSSOAUTHNARG_H
#define JUNCTIONS_SSO_FSSOAUTHNARG_H

#include <cstdint>
#include <string>

class FssoTransaction;
struct tarv_client_ident_s_t;

class FssoAuthnArg {
  public:
    enum Kind : int32_t { KIND_NONE = 0, KIND_VYN = 1, KIND_CRED_ATTR = 2, KIND_STRING = 3 };
    enum VynPart : int32_t { VYN_USERNAME = 0, VYN_PASSWORD = 1 };

    FssoAuthnArg() = default;

    // Parses "kind:value" for the form input `key`. Failures are logged and
    // appended to `output` (may be null).
    void readFssoArg(const char* key, const char* rule, std::string* output, unsigned long* status);

    // The value for one user; the empty text when there is none.
    std::string getValue(FssoTransaction* transaction, const tarv_client_ident_s_t* ident,
                         unsigned long* status) const;

    void print() const;

    int32_t kind() const { return kind_; }
    const std::string& name() const { return name_; }
    int32_t vynPart() const { return vynPart_; }
    const std::string& literal() const { return literal_; }
    const std::string& credAttr() const { return credAttr_; }

  private:
    std::string getStringValue() const { return literal_; }
    std::string getCredAttrValue(const tarv_client_ident_s_t* ident, unsigned long* status) const;
    std::string getVynValue(FssoTransaction* transaction, const tarv_client_ident_s_t* ident,
                            unsigned long* status) const;

    int32_t kind_ = KIND_NONE;
    std::string name_;
    int32_t vynPart_ = VYN_USERNAME;
    std::string literal_;
    std::string credAttr_;
};

#endif
