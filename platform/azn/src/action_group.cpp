/*
 * Turns action letters into bits of a 64-bit set, which mask() joins for a whole group, and checks
 * the names, labels and types that describe groups and their actions.
 */
#include "action_group.h"

#include "kv/kv_registry.h"

namespace kvazn {

const Action* ActionGroup::find(char letter) const {
    for (const auto& a : actions)
        if (a.letter == letter) return &a;
    return nullptr;
}

uint64_t ActionGroup::mask() const {
    uint64_t bits = 0;
    for (const auto& a : actions) bits |= actionBit(a.letter);
    return bits;
}

// 'a' is bit 0, 'A' bit 26 and '0' bit 52, so '9' ends at bit 61 and no two letters share a bit.
uint64_t actionBit(char letter) {
    if (letter >= 'a' && letter <= 'z') return uint64_t{1} << (letter - 'a');
    if (letter >= 'A' && letter <= 'Z') return uint64_t{1} << (26 + letter - 'A');
    if (letter >= '0' && letter <= '9') return uint64_t{1} << (52 + letter - '0');
    return 0;
}

bool validActionGroupName(std::string_view name) {
    // A blank would end the name in "user NAME PERMS" entries.
    return kvreg::validPrincipalName(name) && name.find(' ') == std::string_view::npos;
}

bool validActionLabel(std::string_view label) {
    if (label.empty() || label.size() > 256 || label.front() == ' ' || label.back() == ' ')
        return false;
    // Read as unsigned, so the bytes of UTF-8 text count as 0x80 and up and pass.
    for (unsigned char c : label)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

bool validActionType(std::string_view type) {
    if (type.empty() || type.size() > 64) return false;
    for (unsigned char c : type)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace kvazn
