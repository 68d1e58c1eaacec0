// A junction's forms sign-on configuration: the login pages of its back-end
// application in the order of the configuration file.
#ifndef JUNCTIONS_SSO_FSSOCONFIG_H
#define JUNCTIONS_SSO_FSSOCONFIG_H

#include <memory>
#include <string>
#include <vector>

#include "junctions/sso/FssoLoginPage.h"

class FssoConfig {
  public:
    FssoConfig() { pages_.reserve(10); }

    // Appends the pages of the file. Every failure is logged and appended to
    // `output` (may be null); a configuration that failed is not to be used.
    void readConfigFile(const char* path, bool caseSensitive, std::string* output,
                        unsigned long* status);
    // The first page whose pattern matches the junction-relative URL, or null.
    const FssoLoginPage* getLoginPage(const char* url) const;

    void print() const;

    const std::vector<std::unique_ptr<FssoLoginPage>>& pages() const { return pages_; }

  private:
    std::vector<std::unique_ptr<FssoLoginPage>> pages_;
};

#endif
