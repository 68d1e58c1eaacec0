#include "DVWOAuthAttrList.h"

void DVWOAuthAttrList::append(const std::string& name, const std::string& value) {
    for (Entry& e : entries_) {
        if (e.name != name) continue;
        // After the first value, the newest comes first.
        e.values.insert(e.values.begin() + 1, value);
        return;
    }
    Entry& entry = entries_.emplace_back();
    entry.name = name;
    entry.values.push_back(value);
}

void DVWOAuthAttrList::forEach(
    const std::function<void(const std::string& name, const std::vector<std::string>& values)>& visit) const {
    for (const Entry& e : entries_) visit(e.name, e.values);
}
