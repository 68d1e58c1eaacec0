// Name/value lists: the parser of "name = value; ..." texts and the
// containers that hold them.
#include "server/config/NameValueList.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

NameValueListArrayList* kx_interface_list = nullptr;

namespace {

// The call to exit keeps the promise of [[noreturn]], so callers may use their pointer after the
// null check without another branch.
[[noreturn]] void out_of_memory() {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0150E);
    std::exit(1);
}

}  // namespace

// Pairs compare by name alone. findElementIndex relies on this when it searches with a pair whose
// value is empty.
int NameValue::compare(const ZObject_7_0_0& other) const {
    const auto* pair = dynamic_cast<const NameValue*>(&other);
    if (pair == nullptr) return ZObject_7_0_0::compare(other);
    return name_.compare(pair->name_);
}

NameValueList::NameValueList(const char* stanzaName, const char* entryName)
    : pairs_(6, true), stanza_(stanzaName), entry_(entryName) {}

NameValueList::NameValueList(const NameValueList& other)
    : ZObject_7_0_0(other), pairs_(other.pairs_), stanza_(other.stanza_), entry_(other.entry_) {}

// Lists compare by entry name and ignore the stanza, which lets locate search with an empty stanza
// name.
int NameValueList::compare(const ZObject_7_0_0& other) const {
    const auto* list = dynamic_cast<const NameValueList*>(&other);
    if (list == nullptr) return ZObject_7_0_0::compare(other);
    return entry_.compare(list->entry_);
}

// A name may occur once in a list; a second one ends the process and does not replace the first
// value.
void NameValueList::addNameValue(const char* name, const char* value) {
    if (findElementIndex(name) >= 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, QNFWA0325E,
                   stanza_.getChars(), entry_.getChars(), name);
        std::exit(1);
    }
    auto* pair = new (std::nothrow) NameValue(name, value);
    if (pair == nullptr) out_of_memory();
    pairs_.add(pair);
}

long NameValueList::findElementIndex(const char* name) const {
    return pairs_.indexOf(NameValue(name, ""));
}

// The result points into the stored pair and must not be used after that pair is removed. Null
// means that the name is absent.
const ZUTF8String_7_0_0* NameValueList::getValue(const char* name) const {
    const long index = findElementIndex(name);
    return index < 0 ? nullptr : &at(static_cast<std::size_t>(index))->value();
}

void NameValueList::removeNameValue(const char* name) {
    const long index = findElementIndex(name);
    if (index >= 0) pairs_.removeAt(static_cast<std::size_t>(index));
}

const ZUTF8String_7_0_0* NameValueList::getFirstName() const {
    return pairs_.isEmpty() ? nullptr : &at(0)->name();
}

// This must not return: getToken relies on it to stop at a backslash that ends the text, where
// going on would read past the terminator.
void NameValueList::syntaxError(unsigned long status) const {
    KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad, status,
               stanza_.getChars(), entry_.getChars());
    std::exit(1);
}

// Returns the position of the delimiter, or of the terminator if none was found; the caller steps
// over the delimiter. From the text ' "x; y" ;' with ';' as delimiter the token is 'x; y': the
// quoted ';' does not end it, keep is 4 after the closing quote, and the blank after that is
// trimmed.
const char* NameValueList::getToken(const char* text, ZUTF8String_7_0_0& out, char delimiter) const {
    std::string token;
    // Length of the token up to the end of its last quoted part: blanks after
    // it are trimmed, blanks inside quotes never are.
    std::size_t keep = 0;
    bool quoted = false;
    const char* p = text;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    for (; *p != '\0'; ++p) {
        char c = *p;
        if (c == '\\') {
            ++p;
            if (*p == '\0') syntaxError(QNFWA0321E);
            // The escaped character is handled as if it stood alone: only an
            // ordinary character is taken literally.
            c = *p;
            // A run of backslashes is skipped whole, so none reaches the token: both a\b and a\\b
            // give ab.
            while (c == '\\') {
                ++p;
                if (*p == '\0') syntaxError(QNFWA0321E);
                c = *p;
            }
        }
        if (c == '"') {
            quoted = !quoted;
            // This matters for empty quotes, which add no character: in 'x ""' it keeps the blank
            // before them.
            if (!quoted) keep = token.size();
            continue;
        }
        if (!quoted && c == delimiter) break;
        token.push_back(c);
        if (quoted) keep = token.size();
    }
    if (quoted) syntaxError(QNFWA0322E);
    std::size_t end = token.size();
    while (end > keep && std::isspace(static_cast<unsigned char>(token[end - 1]))) --end;
    token.resize(end);
    out = token.c_str();
    return p;
}

// The text 'a = 1; b = "x;y";' adds a with 1 and b with x;y. The last ';' is stepped over and the
// loop ends at the terminator. A null or empty text adds nothing.
void NameValueList::parseConfigString(const char* text) {
    const char* p = text;
    while (p != nullptr && *p != '\0') {
        ZUTF8String_7_0_0 name;
        p = getToken(p, name, '=');
        if (name.str().empty()) {
            if (*p == '\0') return;  // trailing ";" or blanks
            syntaxError(QNFWA0323E);
        }
        // The text ended before an '=' was found, so the name has no value.
        if (*p == '\0') syntaxError(QNFWA0324E);
        ZUTF8String_7_0_0 value;
        p = getToken(p + 1, value, ';');
        addNameValue(name.getChars(), value.getChars());
        if (*p == ';') ++p;
    }
}

void NameValueListArrayList::parseKvlist(const char* stanzaName, const kvlist_s_t* stanza) {
    if (stanza == nullptr) return;
    for (uint32_t i = 0; i < stanza->count; ++i) {
        const kvlist_entry_s_t& entry = stanza->entries[i];
        auto* list = new (std::nothrow) NameValueList(stanzaName, entry.name);
        if (list == nullptr) out_of_memory();
        // The search comes before the new list is added, or it would find the list itself. A
        // repeated entry name ends the process.
        if (locate(entry.name) >= 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_fatal | svc_c_action_exit_bad,
                       QNFWA0326E, stanzaName, entry.name);
            std::exit(1);
        }
        list->parseConfigString(entry.value);
        add(list);
    }
}

long NameValueListArrayList::locate(const char* entryName) const {
    return indexOf(NameValueList("", entryName));
}

// Joins two names, with nothing between them when the separator is '\0'. A buffer from the caller
// must hold both names, the separator and the terminator. With a null buffer one is allocated and
// passes to the caller: "ab", '/' and "c" take (2 + 1) + (1 + 1) = 5 bytes, just enough for
// "ab/c".
char* glue_names(char* buffer, const char* first, char separator, const char* second) {
    const std::size_t a = std::strlen(first);
    const std::size_t b = std::strlen(second);
    if (buffer == nullptr) buffer = static_cast<char*>(xmalloc((a + 1) + (b + 1)));
    std::memcpy(buffer, first, a);
    std::size_t at = a;
    if (separator != '\0') buffer[at++] = separator;
    // The extra byte copies the terminator of the second name, which ends the joined text.
    std::memcpy(buffer + at, second, b + 1);
    return buffer;
}
