# The product's module libraries through kvsarnikd's road in the test's own
# process: loaded by name from the build's module directory.
if(KV_BUILD_TESTS)
  file(GLOB zkn_product_module_tests CONFIGURE_DEPENDS ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests/*.cpp)
  kv_add_gtest(kvzkn_product_modules_tests SOURCES ${zkn_product_module_tests}
               LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_product_modules_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/proxy/rh/road ${ZKN_PLUGIN_DIR}/proxy/module/modules
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests)
  add_dependencies(kvzkn_product_modules_tests policyctl vaultctl libkvzkn-unauth-module libkvzkn-forms-module
                   libkvzkn-sesscookie-module libkvzkn-acct-mgmt-module libkvzkn-ba-module
                   libkvzkn-loginredirect-module libkvzkn-sslid-module zkntest-stepup)
endif()
