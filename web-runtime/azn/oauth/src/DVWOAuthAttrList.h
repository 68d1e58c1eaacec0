// Request or answer parameters by name, each with its values: the first
// value stays first, later ones follow it newest first. Names keep the
// order in which they first came; a request carries a handful, so they are
// looked up in a short array rather than a table.
#ifndef OAUTH_DVWOAUTHATTRLIST_H
#define OAUTH_DVWOAUTHATTRLIST_H

#include <functional>
#include <string>
#include <vector>

class DVWOAuthAttrList {
public:
    DVWOAuthAttrList() = default;
    DVWOAuthAttrList(const DVWOAuthAttrList&) = delete;
    DVWOAuthAttrList& operator=(const DVWOAuthAttrList&) = delete;

    void append(const std::string& name, const std::string& value);
    // Every name with its values in the list's order.
    void forEach(const std::function<void(const std::string& name, const std::vector<std::string>& values)>& visit) const;
    int size() const { return static_cast<int>(entries_.size()); }
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        std::string name;
        std::vector<std::string> values;  // in the list's order
    };
    std::vector<Entry> entries_;
};

#endif
