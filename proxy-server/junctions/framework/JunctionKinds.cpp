// The table of junction kinds, filled while static objects are made and
// read by jct_setup and jct_close. Registrations may run before any other
// static object of this file exists, so the table is made on first use.
#include "junctions/JunctionKinds.h"

#include <algorithm>
#include <mutex>

namespace {

struct Table {
    std::mutex mutex;
    std::vector<JunctionKind> kinds;
};

Table& table() {
    static Table* made = new Table();  // never destroyed: registrations outlive exit order
    return *made;
}

}  // namespace

void jct_register_kind(const JunctionKind& kind) {
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    auto at = std::find_if(t.kinds.begin(), t.kinds.end(), [&](const JunctionKind& k) { return k.type == kind.type; });
    if (at != t.kinds.end()) {
        *at = kind;
        return;
    }
    t.kinds.push_back(kind);
    std::sort(t.kinds.begin(), t.kinds.end(), [](const JunctionKind& a, const JunctionKind& b) { return a.type < b.type; });
}

void jct_unregister_kind(uint32_t type) {
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    t.kinds.erase(std::remove_if(t.kinds.begin(), t.kinds.end(), [&](const JunctionKind& k) { return k.type == type; }),
                  t.kinds.end());
}

std::vector<JunctionKind> jct_registered_kinds() {
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    return t.kinds;
}
