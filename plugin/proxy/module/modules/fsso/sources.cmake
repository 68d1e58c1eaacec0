# The forms single-sign-on module library.
set(zkn_fsso_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/fsso)
zkn_add_module_library(libkvzkn-fsso-module kvzkn-fsso-module ${zkn_fsso_dir}/zkn_fsso_module.cpp
                       ${zkn_fsso_dir}/zkn_fsso_session_data.cpp ${zkn_fsso_dir}/zkn_fsso_post_authzn_module.cpp
                       ${zkn_fsso_dir}/zkn_fsso_response_module.cpp)
# Sessions keep forms single-sign-on data whose code is in the library: it
# stays mapped when a reload closes it.
target_link_options(libkvzkn-fsso-module PRIVATE -Wl,-z,nodelete)
if(KV_BUILD_TESTS)
  # Through kvsarnikd's road and its captured-response handler in the
  # test's own process.
  file(GLOB zkn_fsso_tests CONFIGURE_DEPENDS ${zkn_fsso_dir}/tests/*.cpp)
  kv_add_gtest(kvzkn_fsso_module_tests SOURCES ${zkn_fsso_tests} LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_fsso_module_tests PRIVATE ${zkn_fsso_dir} ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/proxy/rh/road ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests)
  add_dependencies(kvzkn_fsso_module_tests policyctl vaultctl libkvzkn-unauth-module libkvzkn-forms-module
                   libkvzkn-sesscookie-module libkvzkn-fsso-module zkntest-ssotoken zkntest-ssocreate)
  target_compile_definitions(kvzkn_fsso_module_tests PRIVATE
                             ZKNTEST_SSOCREATE_MECHANISM="$<TARGET_FILE:zkntest-ssocreate>")
endif()
