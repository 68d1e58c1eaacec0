// One junction's cookie patterns for the session cookie jar: cookies whose
// names match a store pattern are kept in the session instead of reaching
// the browser; cookies whose names match a manage pattern are remembered so
// that logout can clear them. Patterns are lower case and matched against
// the lower-cased name, so they apply to names of any case.
#ifndef KX_CREDSCACHE_KXCOOKIEJARMANAGER_H
#define KX_CREDSCACHE_KXCOOKIEJARMANAGER_H

#include <string>
#include <vector>

class KXCookieJarManager {
  public:
    // Each text (may be null) is cut at ","; empty pieces are dropped and
    // blanks around a piece removed.
    void loadFromConfig(const char* storeList, const char* manageList);

    bool shouldStoreCookie(const char* name) const;
    bool shouldManageCookie(const char* name) const;
    bool hasStorePatterns() const { return !store_.empty(); }
    bool hasManagePatterns() const { return !manage_.empty(); }

  private:
    std::vector<std::string> store_;
    std::vector<std::string> manage_;
};

#endif
