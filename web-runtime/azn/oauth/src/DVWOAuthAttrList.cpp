#include "DVWOAuthAttrList.h"

void DVWOAuthAttrList::append(const std::string& name, const std::string& value) {
    LinkedList* first = table_.find(name);
    if (first == nullptr) {
        auto* node = new LinkedList();
        node->value = value;
        table_.put(name, node);
        return;
    }
    auto* node = new LinkedList();
    node->value = value;
    node->next = first->next;
    first->next = node;
}

void DVWOAuthAttrList::forEach(
    const std::function<void(const std::string& name, const LinkedList* values)>& visit) const {
    for (std::uint32_t b = 0; b < table_.bucketCount; ++b)
        for (auto* node = table_.buckets[b]; node != nullptr; node = node->next) visit(node->key, node->value);
}
