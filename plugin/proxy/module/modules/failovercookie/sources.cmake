# The failover-cookie module library.
set(zkn_fo_cookie_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/failovercookie)
zkn_add_module_library(libkvzkn-failovercookie-module kvzkn-failovercookie-module
                       ${zkn_fo_cookie_dir}/zkn_fo_cookie_module.cpp ${zkn_fo_cookie_dir}/zkn_fo_cookie_auth_module.cpp
                       ${zkn_fo_cookie_dir}/zkn_fo_cookie_post_authzn_module.cpp)
# Sessions keep failover data whose code is in the library: it stays mapped
# when a reload closes it.
target_link_options(libkvzkn-failovercookie-module PRIVATE -Wl,-z,nodelete)
if(KV_BUILD_TESTS)
  # Through kvsarnikd's road in the test's own process, with the failover
  # login's mechanism of the utility library.
  file(GLOB zkn_fo_cookie_tests CONFIGURE_DEPENDS ${zkn_fo_cookie_dir}/tests/*.cpp)
  kv_add_gtest(kvzkn_failovercookie_module_tests SOURCES ${zkn_fo_cookie_tests}
               LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_failovercookie_module_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/proxy/rh/road ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests)
  target_compile_definitions(kvzkn_failovercookie_module_tests PRIVATE
                             KV_FOCOOKIE_MODULE="$<TARGET_FILE:libfocookieauthn>")
  add_dependencies(kvzkn_failovercookie_module_tests policyctl libkvzkn-unauth-module libkvzkn-forms-module
                   libkvzkn-sesscookie-module libkvzkn-failovercookie-module libfocookieauthn)
endif()
if(KV_BUILD_TESTS)
  # End to end with a real Apache httpd and the glue module (when apxs is
  # there): defined once the Apache test support of this directory exists.
  function(zkn_fo_cookie_apache_tests)
    if(NOT TARGET kvzkn_apache_test_support)
      return()
    endif()
    set(dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/failovercookie/tests/apache)
    kv_add_gtest(kvzkn_failovercookie_apache_tests SOURCES ${dir}/failover_apache_test.cpp
                 ${dir}/failover_vortaned_test.cpp ${dir}/failover_two_hosts_test.cpp
                 LIBS kvzkn_apache_test_support libkvzkn-proxy kvzkn_module_test_support)
    # The reverse proxy's test harness: vortaned and its echo back end.
    target_include_directories(kvzkn_failovercookie_apache_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/daemon/tests
                               ${PROJECT_SOURCE_DIR}/proxy-server/daemon/tests)
    target_compile_definitions(kvzkn_failovercookie_apache_tests PRIVATE KVSARNIKD="$<TARGET_FILE:kvsarnikd>"
                               KV_FOCOOKIE_MODULE="$<TARGET_FILE:libfocookieauthn>")
    add_dependencies(kvzkn_failovercookie_apache_tests kvsarnikd policyctl libkvzkn-unauth-module
                     libkvzkn-forms-module libkvzkn-sesscookie-module libkvzkn-acct-mgmt-module
                     libkvzkn-ba-module libkvzkn-failovercookie-module libfocookieauthn)
    if(TARGET vortaned)
      add_dependencies(kvzkn_failovercookie_apache_tests vortaned)
    endif()
  endfunction()
  cmake_language(DEFER CALL zkn_fo_cookie_apache_tests)
endif()
