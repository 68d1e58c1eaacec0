# The account-management module library.
set(zkn_acct_mgmt_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/acct-mgmt)
zkn_add_module_library(libkvzkn-acct-mgmt-module kvzkn-acct-mgmt-module ${zkn_acct_mgmt_dir}/zkn_acct_mgmt_module.cpp
                       ${zkn_acct_mgmt_dir}/zkn_acct_mgmt_passwd.cpp)
# Worker threads keep credentials under a thread key whose destructor lives
# in the library: it stays mapped when a reload closes it.
target_link_options(libkvzkn-acct-mgmt-module PRIVATE -Wl,-z,nodelete)
