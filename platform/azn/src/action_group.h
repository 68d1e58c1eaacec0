// Action groups: named sets of actions beside the primary permission
// letters. An ACL entry grants a group's actions after the group's name in
// brackets ("T[KVSarnik]Rr"), and an operation asks for them the same way
// ("[KVSarnik]p"). The letters without brackets form the built-in group
// "primary"; its actions are the permission letters and never change.
#ifndef KV_AZN_ACTION_GROUP_H
#define KV_AZN_ACTION_GROUP_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvazn {

inline constexpr std::string_view kPrimaryActionGroup = "primary";

struct Action {
    char letter = 0;
    std::string label;  // what an administrator reads ("Proxy")
    std::string type;   // one word that sorts actions ("HTTP", "WebDAV")
    bool operator==(const Action&) const = default;
};

struct ActionGroup {
    std::string name;
    std::vector<Action> actions;

    const Action* find(char letter) const;
    // The group's letters as a set of action bits.
    uint64_t mask() const;
    bool operator==(const ActionGroup&) const = default;
};

// The bit of an action letter of a group ("a".."z", "A".."Z", "0".."9"); 0
// for anything else.
uint64_t actionBit(char letter);

// A name that fits between brackets in an entry and in a stanza name: a
// principal name without blanks.
bool validActionGroupName(std::string_view name);
// A label: non-empty, no control characters. A type: one word.
bool validActionLabel(std::string_view label);
bool validActionType(std::string_view type);

}  // namespace kvazn

#endif
