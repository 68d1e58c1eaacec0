#include "DVWCertUserRegistry.h"

#include <strings.h>

#include <cstddef>

#include "DVWTraceHelper.h"
#include "kv/olq.h"

const char* const DVWCertUserRegistry::userRegKey_ = "userreg base=";

unsigned long DVWCertUserRegistry::parseSearchString(const std::string& text, std::string& base,
                                                     std::string& attribute, std::string& filter) {
    base.clear();
    attribute.clear();
    filter.clear();
    const size_t key = text.find(userRegKey_);
    if (key == std::string::npos) return kNoSearchString;
    auto malformed = [&] {
        dvw_log_status(0x132120e4, "malformed registry search string: %s", text.c_str());
        base.clear();
        attribute.clear();
        filter.clear();
        return kMalformed;
    };
    const size_t keyLength = std::char_traits<char>::length(userRegKey_);
    const size_t openBase = text.find('\'');
    if (openBase == std::string::npos) return malformed();
    const size_t attr = text.find("attr=", openBase + 1);
    if (attr == std::string::npos) return malformed();
    const size_t closeBase = text.rfind('\'', attr);
    if (closeBase == std::string::npos || closeBase <= openBase) return malformed();
    base = text.substr(openBase + 1, closeBase - openBase - 1);
    const size_t openAttr = text.find('\'', attr + 5);
    if (openAttr == std::string::npos) return malformed();
    const size_t closeAttr = text.find('\'', openAttr + 1);
    if (closeAttr == std::string::npos) return malformed();
    attribute = text.substr(openAttr + 1, closeAttr - openAttr - 1);
    const size_t bang = text.find('!', keyLength);
    const char* space = " \t\r\n";
    std::string rest = bang == std::string::npos ? text : text.substr(bang + 1);
    const size_t first = rest.find_first_not_of(space);
    const size_t last = rest.find_last_not_of(space);
    filter = first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
    if (base.empty() || attribute.empty() || filter.empty()) return malformed();
    return 0;
}

unsigned long DVWCertLDAPUserRegistry::search(const std::string& text, std::string& identity) {
    identity.clear();
    std::string base, attribute, filter;
    if (unsigned long st = parseSearchString(text, base, attribute, filter); st != 0) return st;
    const bool dn = strcasecmp(attribute.c_str(), "dn") == 0;
    const char* wanted[] = {dn ? "1.1" : attribute.c_str(), nullptr};
    olq_result_t* result = nullptr;
    const unsigned long st = olq_search_noquote(nullptr, base.c_str(), 2, 2, filter.c_str(), wanted, &result);
    if (st != 0) {
        dvw_log_status(kNotFound, "registry search below %s for %s failed with 0x%lx", base.c_str(), filter.c_str(),
                       st);
        return kNotFound;
    }
    const int count = olq_result_count(result);
    if (DVWTraceHelper::enabled(6)) {
        DVW_TRACE(6, "  %d entries match", count);
        for (int i = 0; i < count; ++i) DVW_TRACE(6, "    %s", olq_result_dn(result, i));
    }
    unsigned long out = 0;
    if (count > 1) {
        dvw_log_status(kTooMany, "%d entries below %s match %s", count, base.c_str(), filter.c_str());
        out = kTooMany;
    } else if (count == 1) {
        if (dn) {
            identity = olq_result_dn(result, 0);
        } else if (const char* const* values = olq_result_values(result, 0, attribute.c_str());
                   values != nullptr && values[0] != nullptr) {
            identity = values[0];
        }
    }
    if (out == 0 && identity.empty()) {
        dvw_log_status(kNotFound, "no entry below %s matches %s", base.c_str(), filter.c_str());
        out = kNotFound;
    }
    olq_free_result(result);
    return out;
}
