// The text form of permissions, as ACL entries grant them and operations
// ask for them: the primary letters, then any number of "[group]letters"
// parts ("BRT[KVSarnik]p"). A group named twice collects the letters of
// both parts; "[primary]" names the letters without brackets.
#ifndef KV_AZN_PERMISSION_TEXT_H
#define KV_AZN_PERMISSION_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "action_group.h"

namespace kvazn {

struct PermissionPart {
    std::string_view group;  // empty for the letters before the first "["
    std::string_view letters;
};

// Splits a permission text into its parts without copying (a decision
// walks the operation this way). The leading letters come first, when
// there are any, then each bracketed part.
class PermissionParts {
  public:
    explicit PermissionParts(std::string_view text) : text_(text) {}
    // The next part; false at the end or at a malformed part, which
    // problem() then describes.
    bool next(PermissionPart& part);
    const char* problem() const { return problem_; }

  private:
    std::string_view text_;
    size_t at_ = 0;
    bool started_ = false;
    const char* problem_ = nullptr;
};

struct GroupActions {
    std::string group;
    uint64_t actions = 0;  // actionBit of each letter
};

struct PermissionSet {
    uint32_t primary = 0;              // permissionBit of each letter
    std::vector<GroupActions> groups;  // each named group once, none empty

    uint64_t actionsOf(std::string_view group) const;
    void addGroup(std::string_view group, uint64_t actions);
    // The union with other.
    void add(const PermissionSet& other);
    // Every letter of every group of wanted is here.
    bool covers(const PermissionSet& wanted) const;
};

// Reads the text against the defined groups: every group must exist and
// every letter be one of its actions. false with a message that names the
// text.
bool parsePermissions(std::string_view text, const std::vector<ActionGroup>& groups,
                      PermissionSet& out, std::string& error);

// The text without the parts of the group, or without one letter of that
// group (a part left without letters goes too); other parts as written.
std::string withoutActionGroup(std::string_view text, std::string_view group);
std::string withoutAction(std::string_view text, std::string_view group, char letter);

}  // namespace kvazn

#endif
