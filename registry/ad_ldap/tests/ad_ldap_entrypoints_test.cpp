// Loading the LDAP client library: a path that does not open and a library
// without ldap_init are refused with 66; one without the optional TLS calls
// loads, and those stay unresolved.
#include <gtest/gtest.h>

#include <cstdlib>

#include "adldap/rspi.h"

namespace {

TEST(AdLdapLibrary, RequiredEntryPointsDecide) {
    setenv("ZEL_LDAP_CLIENT_LIB", "/nonexistent/libnothing.so", 1);
    EXPECT_EQ(rspi_lib_init(), 66u);
    setenv("ZEL_LDAP_CLIENT_LIB", KV_LDAPCLIENT_NOINIT, 1);
    EXPECT_EQ(rspi_lib_init(), 66u);
    EXPECT_EQ(rspi_ldap_entry("ldap_search_ext_s"), nullptr) << "nothing kept from a refused library";
    setenv("ZEL_LDAP_CLIENT_LIB", KV_LDAPCLIENT_NOOPTIONAL, 1);
    ASSERT_EQ(rspi_lib_init(), 0u);
    EXPECT_NE(rspi_ldap_entry("ldap_init"), nullptr);
    EXPECT_NE(rspi_ldap_entry("ldap_ssl_init"), nullptr);
    EXPECT_EQ(rspi_ldap_entry("ldap_ssl_set_suiteb_mode"), nullptr);
    EXPECT_EQ(rspi_ldap_entry("ldap_ssl_set_fips_mode_np"), nullptr);
    EXPECT_EQ(rspi_lib_init(), 0u) << "loaded once for the process";
    EXPECT_STREQ(rspi_registry_type(), "active_directory_ldap");
    EXPECT_EQ(rspi_router(), 2);
    EXPECT_EQ(rspi_version(), 2);
    EXPECT_EQ(rspi_authn_type(), 1);
    EXPECT_EQ(rspi_extensions(), nullptr);
    EXPECT_EQ(rspi_policylist_count(), 0);
}

}  // namespace
