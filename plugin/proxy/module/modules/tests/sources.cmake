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
if(KV_BUILD_TESTS)
  # The request-processing module libraries end to end with a real Apache
  # httpd and the glue module (when apxs is there).
  function(zkn_request_modules_apache_tests)
    if(NOT TARGET kvzkn_apache_test_support)
      return()
    endif()
    set(dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests/apache)
    kv_add_gtest(kvzkn_request_modules_apache_tests SOURCES ${dir}/request_modules_apache_test.cpp
                 LIBS kvzkn_apache_test_support libkvzkn-proxy kvzkn_module_test_support)
    # The reverse proxy's echo back end stands behind mod_proxy.
    target_include_directories(kvzkn_request_modules_apache_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/daemon/tests
                               ${PROJECT_SOURCE_DIR}/proxy-server/daemon/tests)
    target_compile_definitions(kvzkn_request_modules_apache_tests PRIVATE KVSARNIKD="$<TARGET_FILE:kvsarnikd>"
                               ZKNTEST_HTTPREQ_MECHANISM="$<TARGET_FILE:zkntest-httpreq>"
                               KX_REQAUTHZ_TEST_PLUGIN="$<TARGET_FILE:reqauthz_test_svc>")
    add_dependencies(kvzkn_request_modules_apache_tests kvsarnikd policyctl kvzkn_admin_svc reqauthz_test_svc zkntest-httpreq
                     libkvzkn-unauth-module libkvzkn-forms-module libkvzkn-sesscookie-module
                     libkvzkn-acct-mgmt-module libkvzkn-ipaddr-module libkvzkn-dynurl-module
                     libkvzkn-yt-headers-module libkvzkn-web-log-module libkvzkn-boolean-rules-module
                     libkvzkn-tag-value-module libkvzkn-credrefresh-module)
  endfunction()
  cmake_language(DEFER CALL zkn_request_modules_apache_tests)
endif()
