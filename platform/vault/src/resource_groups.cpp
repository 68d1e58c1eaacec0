// The registry adapter's resource groups: which resources share the
// credentials kept for a group ("g:<group>" in the vault).
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bexa_handle_impl.h"
#include "kv/bexa_rescreds.h"
#include "kv/kv_safe_path.h"

struct bexa_resgroup_list_s {
    struct Group {
        std::string name;
        std::vector<std::string> members;
        std::vector<const char*> memberTexts;
        bexa_resgroup_t view;
    };
    std::vector<Group> groups;
    size_t cursor = 0;
};

namespace {

const char kGroupsFile[] = "resgroups.conf";

bool readGroups(const std::string& path, bexa_resgroup_list_s& list) {
    // Beside the store in a daemon's account's directory, read by root
    // too: not through a link or a second name the account planted.
    std::string text;
    if (const int error = kv_safe_read_file(path, &text)) return error == ENOENT;  // no file: no groups
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        bexa_resgroup_list_s::Group group;
        if (!(words >> group.name) || group.name[0] == '#') continue;
        for (std::string member; words >> member;) group.members.push_back(member);
        list.groups.push_back(std::move(group));
    }
    // The views point into the groups, which no longer move.
    for (auto& g : list.groups) {
        for (const auto& m : g.members) g.memberTexts.push_back(m.c_str());
        g.view = {g.name.c_str(), g.memberTexts.data(), static_cast<int>(g.memberTexts.size())};
    }
    return true;
}

const bexa_resgroup_t* at(bexa_resgroup_list_t* list) {
    if (list == nullptr || list->cursor >= list->groups.size()) return nullptr;
    return &list->groups[list->cursor].view;
}

}  // namespace

extern "C" unsigned long bexa_get_resgroups(bexa_handle_t* handle, bexa_resgroup_list_t** list) {
    if (list == nullptr) return BEXA_S_BAD_ARGUMENT;
    *list = nullptr;
    if (handle == nullptr) return BEXA_S_BAD_ARGUMENT;
    auto* groups = new (std::nothrow) bexa_resgroup_list_s;
    if (groups == nullptr) return BEXA_S_STORE_ERROR;
    try {
        if (!readGroups(handle->directory + "/" + kGroupsFile, *groups)) {
            delete groups;
            return BEXA_S_STORE_ERROR;
        }
    } catch (...) {
        delete groups;
        return BEXA_S_STORE_ERROR;
    }
    *list = groups;
    return 0;
}

extern "C" int bexa_resgroup_count(const bexa_resgroup_list_t* list) {
    return list != nullptr ? static_cast<int>(list->groups.size()) : 0;
}

extern "C" const bexa_resgroup_t* bexa_first_resgroup(bexa_resgroup_list_t* list) {
    if (list == nullptr) return nullptr;
    list->cursor = 0;
    return at(list);
}

extern "C" const bexa_resgroup_t* bexa_next_resgroup(bexa_resgroup_list_t* list) {
    if (list == nullptr || list->cursor >= list->groups.size()) return nullptr;
    ++list->cursor;
    return at(list);
}

extern "C" void bexa_resgroups_free(bexa_resgroup_list_t* list) { delete list; }
