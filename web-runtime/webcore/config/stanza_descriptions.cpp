// The descriptions of the stanza reader's errors: its messages are the web
// runtime's ("wwm"), so this library gives the reader the function that
// finds their texts, while the process starts.
#include <cstdlib>
#include <mutex>

#include "kv/kv_msg.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "wwm_msgs.h"

namespace {

struct ErrorDesc {
    unsigned long code;
    unsigned long message;
    const char* text;  // filled once per process from the message catalog
};

ErrorDesc zErrorDescs[] = {
    {STZ_ERR_OPEN, STZ_E_OPEN_FAILED, nullptr},
    {STZ_ERR_NOT_OPEN, STZ_E_NOT_OPEN, nullptr},
    {STZ_ERR_NULL_ARGUMENT, STZ_E_NULL_ARGUMENT, nullptr},
    {STZ_ERR_READ, STZ_E_READ, nullptr},
    {STZ_ERR_REPLACE, STZ_E_REPLACE, nullptr},
    {STZ_ERR_NO_SEPARATOR, STZ_E_NO_SEPARATOR, nullptr},
    {STZ_ERR_NO_BRACKET, STZ_E_NO_BRACKET, nullptr},
    {STZ_ERR_LOCK, STZ_E_LOCK, nullptr},
    {STZ_ERR_READ_ONLY, STZ_E_READ_ONLY, nullptr},
    {STZ_ERR_INVALID_ARGUMENT, STZ_E_INVALID_ARGUMENT, nullptr},
    {STZ_ERR_WOULD_BLOCK, STZ_E_WOULD_BLOCK, nullptr},
    {STZ_ERR_PERMISSION, STZ_E_PERMISSION, nullptr},
    {STZ_ERR_NO_MEMORY, STZ_E_NO_MEMORY, nullptr},
};
const char* zDodgyError = nullptr;
std::once_flag g_descs_once;

// The built-in text of a message, used when the catalog look-up gives none.
const char* builtin_text(unsigned long message) {
    for (unsigned int i = 0; i < webmisc_svc_g_table_count; ++i) {
        if (webmisc_svc_g_table[i].id == message) return webmisc_svc_g_table[i].text;
    }
    return "";
}

// The catalog's text in the process locale; a program that set up no
// message tables or catalogs (a command-line tool) has none, and reads the
// compiled-in text rather than "unknown message".
const char* message_text(unsigned long message) {
    unsigned long status = 0;
    char* found = kv_msg_get_msg(message, &status);
    const bool known = found != nullptr && status == 0;
    std::free(found);
    const char* text = known ? kvw_i18n_msg(message) : nullptr;
    return text != nullptr ? text : builtin_text(message);
}

const char* describe(unsigned long code) {
    std::call_once(g_descs_once, [] {
        for (auto& desc : zErrorDescs) desc.text = message_text(desc.message);
        zDodgyError = message_text(STZ_E_UNKNOWN);
    });
    for (const auto& desc : zErrorDescs) {
        if (desc.code == code) return desc.text;
    }
    return zDodgyError;
}

[[maybe_unused]] const bool g_given = (stzSetErrorDescriber(describe), true);

}  // namespace
