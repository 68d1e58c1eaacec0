# The forms login module library.
set(zkn_forms_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/forms)
zkn_add_module_library(libkvzkn-forms-module kvzkn-forms-module ${zkn_forms_dir}/zkn_forms_module.cpp
                       ${zkn_forms_dir}/zkn_forms_auth_module.cpp ${zkn_forms_dir}/zkn_forms_pre_authzn_module.cpp
                       ${zkn_forms_dir}/zkn_forms_post_authzn_module.cpp)
# Sessions keep forms data whose code is in the library: it stays mapped
# when a reload closes it.
target_link_options(libkvzkn-forms-module PRIVATE -Wl,-z,nodelete)
