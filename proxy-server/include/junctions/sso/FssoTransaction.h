// The state of one forms sign-on exchange: the matched login page, the
// junction, the credential fetched from the vault (at most once) and the
// inputs of the login form. Owned by the request that runs the exchange.
#ifndef JUNCTIONS_SSO_FSSOTRANSACTION_H
#define JUNCTIONS_SSO_FSSOTRANSACTION_H

#include <string>

#include "junctions/sso/FssoFormInputList.h"

class FssoLoginPage;
class Junction;

class FssoTransaction {
  public:
    FssoTransaction(const FssoLoginPage* page, Junction* junction)
        : loginPage_(page), junction_(junction) {}
    ~FssoTransaction();
    FssoTransaction(const FssoTransaction&) = delete;
    FssoTransaction& operator=(const FssoTransaction&) = delete;

    const FssoLoginPage* loginPage() const { return loginPage_; }
    Junction* junction() const { return junction_; }
    FssoFormInputList& formInputs() { return formInputs_; }

    bool hasVynData() const { return vynFetched_; }
    void setVynData(const char* user, const char* password);
    const std::string& vynUser() const { return vynUser_; }
    const std::string& vynPassword() const { return vynPassword_; }

  private:
    const FssoLoginPage* loginPage_;
    Junction* junction_;
    bool vynFetched_ = false;
    std::string vynUser_;
    std::string vynPassword_;
    FssoFormInputList formInputs_;
};

#endif
