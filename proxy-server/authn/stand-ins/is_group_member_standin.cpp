// Stand-in for the authentication set-up's group test: compares the short
// name itself (case ignored) with the credential's groups, until the
// special groups are resolved to their registry names at start-up.
#include <strings.h>

#include <atomic>

#include "authn/authn_groups.h"
#include "junctions/client_ident.h"

namespace {
std::atomic<int> questions{0};
}  // namespace

int is_group_member_standin_questions() {
    return questions.load();
}

int is_group_member(const char* shortName, azn_creds_h_t creds) {
    questions.fetch_add(1);
    if (shortName == nullptr || creds == 0) return 0;
    unsigned long status = 0;
    char** groups = client_creds_get_group_list(creds, &status, nullptr);
    int member = 0;
    for (char** g = groups; g != nullptr && *g != nullptr && member == 0; ++g) {
        if (strcasecmp(*g, shortName) == 0) member = 1;
    }
    client_creds_free_group_list(groups);
    return member;
}
