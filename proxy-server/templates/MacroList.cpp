// The page-macro name table and the per-response macro values.
#include "templates/MacroList.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zfc/ZUTF8String.h"

namespace {

const char* const kNames[MacroList::kMacroCount] = {
    nullptr,         "USERNAME",   "ERROR",           "ERROR_CODE",     "ERROR_TEXT",
    "LOCATION",      "METHOD",     "URL",             "REFERER",        "BACK_URL",
    "BACK_NAME",     "HOSTNAME",   "HTTP_BASE",       "HTTPS_BASE",     "STEPUP",
    "BASICAUTHN",    "TOKENAUTHN", "AUTHNLEVEL",      "CERTAUTHN",      "FAILREASON",
    "EAIAUTHN",      "REFERER_ENCODED", "URL_ENCODED", "PROTOCOL",      "OLDSESSION",
    "EXPIRE_SECS",   "HTTPHDR",    "CREDATTR",        "ZEL_OP"};

std::once_flag built;
std::unordered_map<std::string_view, int>* byName = nullptr;

void build() {
    byName = new std::unordered_map<std::string_view, int>();
    byName->reserve(32);
    for (int id = 1; id < MacroList::kMacroCount; ++id) byName->emplace(kNames[id], id);
}

bool in_range(int id) { return id > 0 && id < MacroList::kMacroCount; }

}  // namespace

void MacroList::init(unsigned long* status) {
    std::call_once(built, build);
    if (status != nullptr) *status = 0;
}

int MacroList::nameToId(const char* name) {
    if (name == nullptr) return 0;
    return nameToId(std::string_view(name));
}

int MacroList::nameToId(std::string_view name) {
    std::call_once(built, build);
    const auto found = byName->find(name);
    return found == byName->end() ? 0 : found->second;
}

const char* MacroList::IdToName(int id) { return in_range(id) ? kNames[id] : nullptr; }

void MacroList::set(int id, const char* value) {
    if (!in_range(id)) return;
    if (value == nullptr) {
        values_[id].reset();
    } else {
        values_[id] = value;
    }
}

void MacroList::get(int id, ZUTF8String_7_0_0& out) const {
    out = in_range(id) && values_[id] ? values_[id]->c_str() : "";
}

bool MacroList::contains(int id) const { return in_range(id) && values_[id].has_value(); }

void MacroList::getByName(const char* name, ZUTF8String_7_0_0& out) const {
    out = "";
    const int id = nameToId(name);
    if (id != 0) get(id, out);
}

const char* MacroList::value(int id) const {
    return in_range(id) && values_[id] ? values_[id]->c_str() : nullptr;
}
