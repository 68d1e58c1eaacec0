# The switch-user module library.
set(zkn_su_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/su)
zkn_add_module_library(libkvzkn-su-module kvzkn-su-module ${zkn_su_dir}/zkn_su_module.cpp
                       ${zkn_su_dir}/zkn_su_session_data.cpp ${zkn_su_dir}/zkn_su_fields.cpp
                       ${zkn_su_dir}/zkn_su_pre_authzn_module.cpp)
target_include_directories(libkvzkn-su-module PRIVATE $<TARGET_PROPERTY:kv_uuid,INTERFACE_INCLUDE_DIRECTORIES>)
if(KV_BUILD_TESTS)
  # The serialised session data and the form's fields, in the test's own
  # process.
  kv_add_gtest(kvzkn_su_data_tests SOURCES ${zkn_su_dir}/tests/su_data_test.cpp ${zkn_su_dir}/zkn_su_session_data.cpp
               ${zkn_su_dir}/zkn_su_fields.cpp LIBS libkvzkn-proxy)
  target_include_directories(kvzkn_su_data_tests PRIVATE ${zkn_su_dir})
endif()
