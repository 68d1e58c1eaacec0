/*
 * Reads, combines and edits permission texts. PermissionParts cuts a text into views, one part per
 * call; parsePermissions turns these into bit masks checked against the defined groups, and the
 * two removal functions put the parts together again as text. PermissionSet holds the masks and
 * answers whether one set covers another. The views point into the caller's text, which must
 * outlive them.
 */
#include "permission_text.h"

#include <algorithm>

#include "policy_store.h"

namespace kvazn {

// Between calls at_ stands on a "[" or at the end of the text. For "BRT[KVSarnik]p" the first call
// gives no group and "BRT" and leaves at_ at 3. The second finds "]" at 12 and gives "KVSarnik"
// and "p". A malformed part does not move at_, so calling again reports the same problem.
bool PermissionParts::next(PermissionPart& part) {
    if (!started_) {
        started_ = true;
        at_ = text_.find('[');
        if (at_ == std::string_view::npos) at_ = text_.size();
        // A text that starts with "[" has no leading letters and goes straight on to its first
        // group. An empty text ends below without a problem.
        if (at_ > 0) {
            part = {{}, text_.substr(0, at_)};
            return true;
        }
    }
    if (at_ >= text_.size()) return false;
    const size_t close = text_.find(']', at_ + 1);
    if (close == std::string_view::npos) {
        problem_ = "an action group opened with \"[\" is not closed with \"]\"";
        return false;
    }
    if (close == at_ + 1) {
        problem_ = "\"[]\" names no action group";
        return false;
    }
    size_t end = text_.find('[', close + 1);
    if (end == std::string_view::npos) end = text_.size();
    part = {text_.substr(at_ + 1, close - at_ - 1), text_.substr(close + 1, end - close - 1)};
    at_ = end;
    return true;
}

// Zero stands for a group that is not in the set, which lets covers treat a missing group like one
// without the wanted actions.
uint64_t PermissionSet::actionsOf(std::string_view group) const {
    for (const auto& g : groups)
        if (g.group == group) return g.actions;
    return 0;
}

// Merging into an existing entry keeps each group name unique, which actionsOf needs because it
// stops at the first match.
void PermissionSet::addGroup(std::string_view group, uint64_t actions) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const GroupActions& have) { return have.group == group; });
    if (it != groups.end())
        it->actions |= actions;
    else
        groups.push_back({std::string(group), actions});
}

void PermissionSet::add(const PermissionSet& other) {
    primary |= other.primary;
    for (const auto& g : other.groups) addGroup(g.group, g.actions);
}

// Wanted bits must all survive the mask: having 7 covers 5, since 7 & 5 is 5, but having 3 does
// not, since 3 & 5 is 1. An empty wanted set is covered by any set.
bool PermissionSet::covers(const PermissionSet& wanted) const {
    if ((primary & wanted.primary) != wanted.primary) return false;
    for (const auto& g : wanted.groups)
        if ((actionsOf(g.group) & g.actions) != g.actions) return false;
    return true;
}

bool parsePermissions(std::string_view text, const std::vector<ActionGroup>& groups,
                      PermissionSet& out, std::string& error) {
    // The old contents go first. After a failure out may hold the parts read before the bad one,
    // so use it only when the result is true.
    out = PermissionSet{};
    auto quoted = [&] { return " in '" + std::string(text) + "'"; };
    PermissionParts parts(text);
    PermissionPart part;
    while (parts.next(part)) {
        // Leading letters and "[primary]" end up in the same mask, so "B[primary]R" equals "BR".
        if (part.group.empty() || part.group == kPrimaryActionGroup) {
            uint32_t bits = 0;
            char bad = 0;
            if (!permissionBits(part.letters, bits, bad)) {
                error = std::string("unknown permission letter '") + bad + "'" + quoted();
                return false;
            }
            if (!part.group.empty() && part.letters.empty()) {
                error = "the action group '" + std::string(part.group) +
                        "' has no letters after it" + quoted();
                return false;
            }
            out.primary |= bits;
            continue;
        }
        const ActionGroup* group = nullptr;
        for (const auto& g : groups)
            if (g.name == part.group) group = &g;
        if (group == nullptr) {
            error = "unknown action group '" + std::string(part.group) + "'" + quoted();
            return false;
        }
        // Refusing a group without letters keeps entries with an empty mask out of the set.
        if (part.letters.empty()) {
            error = "the action group '" + group->name + "' has no letters after it" + quoted();
            return false;
        }
        uint64_t bits = 0;
        for (char c : part.letters) {
            // The letter is looked up in the group before its bit is taken, so an action the group
            // does not define never reaches the mask.
            if (group->find(c) == nullptr) {
                error = std::string("'") + c + "' is not an action of the action group '" +
                        group->name + "'" + quoted();
                return false;
            }
            bits |= actionBit(c);
        }
        out.addGroup(group->name, bits);
    }
    // next() returns false both at the end and at a malformed part; only problem() tells them
    // apart.
    if (parts.problem() != nullptr) {
        error = parts.problem() + quoted();
        return false;
    }
    return true;
}

namespace {

// The text rebuilt from its parts, each part's letters passed through keep
// (an empty result drops a bracketed part).
template <class Keep>
std::string rebuilt(std::string_view text, Keep&& keep) {
    std::string out;
    PermissionParts parts(text);
    PermissionPart part;
    while (parts.next(part)) {
        const std::string letters = keep(part);
        // Leading letters are written without brackets. A bracketed part is written only if
        // letters remain, because parsePermissions refuses an empty one.
        if (part.group.empty()) {
            out += letters;
        } else if (!letters.empty()) {
            out += "[" + std::string(part.group) + "]" + letters;
        }
    }
    return out;
}

}  // namespace

std::string withoutActionGroup(std::string_view text, std::string_view group) {
    // Groups are compared as written, and an empty group name matches the leading letters. Taking
    // X out of "BRT[X]p[Y]q" gives "BRT[Y]q".
    return rebuilt(text, [&](const PermissionPart& p) {
        return p.group == group ? std::string() : std::string(p.letters);
    });
}

std::string withoutAction(std::string_view text, std::string_view group, char letter) {
    return rebuilt(text, [&](const PermissionPart& p) {
        std::string letters(p.letters);
        // Removes the letter wherever it is repeated, in each part of the group: "BRT[X]pq[X]p"
        // without p of X becomes "BRT[X]q".
        if (p.group == group) std::erase(letters, letter);
        return letters;
    });
}

}  // namespace kvazn
