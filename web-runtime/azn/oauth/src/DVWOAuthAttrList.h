// Request or answer parameters by name, each with its values: the first
// value stays first, later ones follow it newest first.
#ifndef OAUTH_DVWOAUTHATTRLIST_H
#define OAUTH_DVWOAUTHATTRLIST_H

#include <functional>
#include <string>

#include "hashTable.h"

class DVWOAuthAttrList {
public:
    struct LinkedList {
        std::string value;
        LinkedList* next = nullptr;
        ~LinkedList() { delete next; }
    };

    DVWOAuthAttrList() : table_(true, 23) {}
    DVWOAuthAttrList(const DVWOAuthAttrList&) = delete;
    DVWOAuthAttrList& operator=(const DVWOAuthAttrList&) = delete;

    void append(const std::string& name, const std::string& value);
    // Every name with its values in the list's order.
    void forEach(const std::function<void(const std::string& name, const LinkedList* values)>& visit) const;
    int size() { return table_.members(); }
    bool empty() { return table_.members() == 0; }

private:
    mutable hashTable<std::string, LinkedList> table_;
};

#endif
