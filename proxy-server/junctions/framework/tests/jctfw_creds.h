// Credentials made by tests from a list of attributes, through the
// authorization runtime's own calls.
#ifndef JCTFW_CREDS_H
#define JCTFW_CREDS_H

#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

#include "azn.h"

namespace jctfw_test {

// A credential with the given attributes; a name given twice gets both values.
inline azn_creds_h_t makeCreds(std::initializer_list<std::pair<const char*, const char*>> attrs) {
    azn_creds_h_t creds = 0;
    EXPECT_EQ(azn_creds_create(&creds), AZN_S_COMPLETE);
    azn_attrlist_h_t list = 0;
    EXPECT_EQ(azn_attrlist_create(&list), AZN_S_COMPLETE);
    for (const auto& [name, value] : attrs) azn_attrlist_add_entry(list, name, value);
    azn_creds_h_t modified = 0;
    EXPECT_EQ(azn_creds_modify(creds, nullptr, list, &modified), AZN_S_COMPLETE);
    azn_attrlist_delete(&list);
    azn_creds_delete(&creds);
    return modified;
}

}  // namespace jctfw_test

#endif
