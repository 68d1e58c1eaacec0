#include "NROXData.h"

#include <cstring>

#include "NROXConfig.h"
#include "RBAMsg.h"
#include "rba_globals.h"
#include "rba_msgs.h"

namespace {

struct Names {
    azn_string_t* names = nullptr;
    ~Names() {
        if (names != nullptr) azn_release_strings(&names);
    }
};

void reportUnreadable(const char* name, azn_status_t status) {
    azn_string_t text = nullptr;
    azn_error_get_string(status, &text);
    if (nroxCatalog != nullptr)
        nroxCatalog->printMsg(QNFBA0312W, name, text != nullptr ? text : "", azn_error_major(status),
                              azn_error_minor(status));
    if (text != nullptr) azn_release_string(&text);
}

}  // namespace

unsigned long NROXData::loadData(azn_attrlist_h_t credentialList, azn_attrlist_h_t appContext) {
    createData(appContext, &http_, true);
    createData(credentialList, &credentials_, false);
    return 0;
}

unsigned long NROXData::createData(azn_attrlist_h_t list, std::vector<Attribute>* records, bool mapNames) {
    if (list == 0) return 0;
    Names names;
    if (azn_attrlist_get_names(list, &names.names) != 0 || names.names == nullptr) return 0;
    for (azn_string_t* n = names.names; *n != nullptr; ++n) {
        const char* name = *n;
        if (std::strcmp(name, "AZN_EAS_POP_ATTRS_ATTRIBUTE") == 0 ||
            std::strcmp(name, "AZN_EAS_POP_ATTACHMENT_ATTRIBUTE") == 0)
            continue;
        unsigned int count = 0;
        const azn_status_t st = azn_attrlist_name_get_num(list, name, &count);
        if (st != 0) {
            reportUnreadable(name, st);
            break;
        }
        for (unsigned int i = 0; i < count; ++i) {
            azn_string_t value = nullptr;
            const azn_status_t got = azn_attrlist_get_entry_string_value(list, name, i, &value);
            if (got != 0) {
                reportUnreadable(name, got);
                continue;
            }
            Attribute record;
            record.value = value != nullptr ? value : "";
            azn_release_string(&value);
            record.name = mapNames ? nroxConfig->getHeaderName(name) : std::string(name);
            records->push_back(std::move(record));
        }
    }
    return 0;
}
