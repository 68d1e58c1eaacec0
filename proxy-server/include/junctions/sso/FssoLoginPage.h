// One login page of a back-end application under forms sign-on: how its
// URL, its body and its login form are recognised, where the user's
// back-end credential lives and which arguments fill the form.
#ifndef JUNCTIONS_SSO_FSSOLOGINPAGE_H
#define JUNCTIONS_SSO_FSSOLOGINPAGE_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "junctions/sso/FssoAuthnArg.h"
#include "kv/kv_stanza.h"

class FssoLoginPage {
  public:
    FssoLoginPage() { arguments_.reserve(10); }

    // Reads the page's stanza `stanza` (and its argument stanza) from the
    // open reader. Failures are logged and appended to `output` (may be null).
    void readLoginPageStz(const char* path, stanzaFile* reader, const char* stanza,
                          bool caseSensitive, std::string* output, unsigned long* status);

    bool matchesRequest(const char* url) const;
    bool matchesAction(const char* action) const;
    // True without a response pattern or for an empty text.
    bool matchesResponse(const char* text, std::size_t length) const;

    void print() const;

    const std::string& pagePattern() const { return pagePattern_; }
    const std::string& responsePattern() const { return responsePattern_; }
    const std::string& actionPattern() const { return actionPattern_; }
    const std::string& defaultAction() const { return defaultAction_; }
    const std::string& vynResource() const { return vynResource_; }
    const std::vector<std::unique_ptr<FssoAuthnArg>>& arguments() const { return arguments_; }
    bool addCharset() const { return addCharset_; }

  private:
    std::string pagePattern_;
    std::string responsePattern_;
    std::string actionPattern_;
    std::string defaultAction_;
    std::string vynResource_;
    std::vector<std::unique_ptr<FssoAuthnArg>> arguments_;
    bool addCharset_ = true;
};

#endif
