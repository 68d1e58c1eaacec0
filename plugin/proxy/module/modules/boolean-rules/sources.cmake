# The boolean rules module library: authorization rules on web requests.
set(zkn_br_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/boolean-rules)
zkn_add_module_library(libkvzkn-boolean-rules-module kvzkn-boolean-rules-module
                       ${zkn_br_dir}/zkn_boolean_rules_module.cpp ${zkn_br_dir}/zkn_adi_container.cpp)
target_include_directories(libkvzkn-boolean-rules-module PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh)
target_link_options(libkvzkn-boolean-rules-module PRIVATE -Wl,-z,nodelete)
if(KV_BUILD_TESTS)
  file(GLOB zkn_br_tests CONFIGURE_DEPENDS ${zkn_br_dir}/tests/*.cpp)
  kv_add_gtest(kvzkn_boolean_rules_module_tests SOURCES ${zkn_br_tests} ${zkn_br_dir}/zkn_adi_container.cpp
               LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_boolean_rules_module_tests PRIVATE ${zkn_br_dir} ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/proxy/rh/road ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${ZKN_PLUGIN_DIR}/proxy/rh)
  add_dependencies(kvzkn_boolean_rules_module_tests policyctl libkvzkn-unauth-module libkvzkn-forms-module
                   libkvzkn-sesscookie-module libkvzkn-boolean-rules-module)
endif()
