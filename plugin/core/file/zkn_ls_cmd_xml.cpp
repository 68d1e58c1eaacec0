#include "zkn/zkn_ls_cmd_xml.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "kv/kv_printf.h"
#include "pic_msgs.h"
#include "zkn/zkn_printf.h"

namespace {

// The longest name and description the reader takes (its buffers hold one
// byte more).
constexpr size_t kNameBytes = 250;

struct Kind {
    int type;
    unsigned long description;
};
const Kind kKinds[4] = {{4, zkn_ls_descr_directory},
                        {4, zkn_ls_descr_virtual_directory},
                        {3, zkn_ls_descr_program},
                        {2, zkn_ls_descr_file}};

// Formatted once per kind; the administration task runs one at a time.
const char* description(int kind) {
    static char* texts[4] = {nullptr, nullptr, nullptr, nullptr};
    if (texts[kind] == nullptr) texts[kind] = kv_sprintf_utf8(kKinds[kind].description);
    return texts[kind] != nullptr ? texts[kind] : "";
}

}  // namespace

char* zkn_ls_cmd_generate_xml(const char* name, int kind, int attachable) {
    if (kind < 0 || kind > 3 || name == nullptr) return nullptr;
    const char* text = description(kind);
    const size_t size = strlen(name) + strlen(text) + 78;
    char* line = static_cast<char*>(malloc(size));
    if (line == nullptr) return nullptr;
    zkn_snprintf(line, size, "<Object Type=\"%d\" Description=\"%s\" Attachable=\"%s\">%s</Object>",
                 kKinds[kind].type, text, attachable ? "true" : "false", name);
    return line;
}

int zkn_ls_cmd_name_fits(const char* name) {
    if (name == nullptr) return 0;
    const size_t length = strlen(name);
    // The reader takes at most kNameBytes after the ">", up to the next "<".
    if (length == 0 || length > kNameBytes) return 0;
    return strpbrk(name, "<\"\r\n") == nullptr ? 1 : 0;
}

unsigned long zkn_ls_cmd_parse_xml(const char* line, char* name, int* type, int* attachable, char* description) {
    char word[251];
    int found = sscanf(line, "%*[^\"]\"%d\" %*[^\"]\"%250[^\"]\" %*[^\"]\"%250[^\"]\" >%250[^<]s", type,
                       description, word, name);
    if (found != 4) return DVZIC0053E;
    *attachable = strcasecmp(word, "true") == 0 ? 1 : 0;
    return 0;
}
