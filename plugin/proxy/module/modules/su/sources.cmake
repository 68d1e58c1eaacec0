# The switch-user module library.
set(zkn_su_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/su)
zkn_add_module_library(libkvzkn-su-module kvzkn-su-module ${zkn_su_dir}/zkn_su_module.cpp
                       ${zkn_su_dir}/zkn_su_session_data.cpp ${zkn_su_dir}/zkn_su_fields.cpp
                       ${zkn_su_dir}/zkn_su_pre_authzn_module.cpp)
target_include_directories(libkvzkn-su-module PRIVATE ${PROJECT_SOURCE_DIR}/session-server/core/svcutl/include)
