# The basic-authentication module library.
set(zkn_ba_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/ba)
zkn_add_module_library(libkvzkn-ba-module kvzkn-ba-module ${zkn_ba_dir}/zkn_ba_module.cpp
                       ${zkn_ba_dir}/zkn_ba_auth_module.cpp ${zkn_ba_dir}/zkn_ba_session_module.cpp
                       ${zkn_ba_dir}/zkn_ba_post_authzn_module.cpp)
# Sessions keep data whose code is in the library: it stays mapped when a
# reload closes it.
target_link_options(libkvzkn-ba-module PRIVATE -Wl,-z,nodelete)
