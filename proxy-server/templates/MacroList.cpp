// The page-macro name table.
#include "templates/MacroList.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

const char* const kNames[MacroList::kMacroCount] = {
    nullptr,         "USERNAME",   "ERROR",           "ERROR_CODE",     "ERROR_TEXT",
    "LOCATION",      "METHOD",     "URL",             "REFERER",        "BACK_URL",
    "BACK_NAME",     "HOSTNAME",   "HTTP_BASE",       "HTTPS_BASE",     "STEPUP",
    "BASICAUTHN",    "TOKENAUTHN", "AUTHNLEVEL",      "CERTAUTHN",      "FAILREASON",
    "EAIAUTHN",      "REFERER_ENCODED", "URL_ENCODED", "PROTOCOL",      "OLDSESSION",
    "EXPIRE_SECS",   "HTTPHDR",    "CREDATTR",        "ZEL_OP"};

std::once_flag built;
std::unordered_map<std::string, int>* byName = nullptr;

void build() {
    byName = new std::unordered_map<std::string, int>();
    for (int id = 1; id < MacroList::kMacroCount; ++id) byName->emplace(kNames[id], id);
}

}  // namespace

void MacroList::init(unsigned long* status) {
    std::call_once(built, build);
    if (status != nullptr) *status = 0;
}

int MacroList::nameToId(const char* name) {
    if (name == nullptr) return 0;
    std::call_once(built, build);
    const auto found = byName->find(name);
    return found == byName->end() ? 0 : found->second;
}

const char* MacroList::IdToName(int id) {
    return id > 0 && id < kMacroCount ? kNames[id] : nullptr;
}
