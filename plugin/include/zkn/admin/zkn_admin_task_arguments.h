/* The words of one administration command as one task sees them: the
 * positional words (references into the caller's command text, which
 * outlives the object) and the options a parser recognised and took out
 * of them. One object per task per command. */
#ifndef ZKN_ADMIN_TASK_ARGUMENTS_H
#define ZKN_ADMIN_TASK_ARGUMENTS_H

#include <utility>
#include <vector>

#include "zkn/zkn_list.h"
#include "zkn/zkn_strings.h"

class ZKNAdminTaskArguments {
public:
    ZKNAdminTaskArguments() = default;
    ZKNAdminTaskArguments(const ZKNAdminTaskArguments&) = delete;
    ZKNAdminTaskArguments& operator=(const ZKNAdminTaskArguments&) = delete;

    /* Takes every token in order (the texts stay the caller's); empties
     * the options. 0 or 0x35f0200c. */
    unsigned long init(ZKNList<ZKNStringRef>* tokens);
    /* Token n (from 0); 0x35f02002 when there is none. */
    unsigned long getToken(int n, ZKNStringRef* out) const;
    /* Takes token n out; the later ones move down. 0x35f02002 without it. */
    unsigned long swallowToken(int n);
    int tokenCount() const { return static_cast<int>(m_tokens.size()); }
    /* Records an option (a null value is an empty one). A name recorded
     * twice: look-ups find the later value. 0 or 0x35f0200c. */
    unsigned long setOption(const ZKNStringRef& name, const ZKNStringRef* value);
    /* 0 and the value (when asked for), or 0x35f02002 when not given.
     * Names compare as name's own comparator says. */
    unsigned long getOption(const ZKNStringRef& name, ZKNStringRef* value) const;

private:
    std::vector<ZKNStringRef> m_tokens;
    std::vector<std::pair<ZKNStringRef, ZKNStringRef>> m_options;
};

#endif
