# The forms single-sign-on module library.
set(zkn_fsso_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/fsso)
zkn_add_module_library(libkvzkn-fsso-module kvzkn-fsso-module ${zkn_fsso_dir}/zkn_fsso_module.cpp
                       ${zkn_fsso_dir}/zkn_fsso_session_data.cpp ${zkn_fsso_dir}/zkn_fsso_post_authzn_module.cpp
                       ${zkn_fsso_dir}/zkn_fsso_response_module.cpp)
# Sessions keep forms single-sign-on data whose code is in the library: it
# stays mapped when a reload closes it.
target_link_options(libkvzkn-fsso-module PRIVATE -Wl,-z,nodelete)
