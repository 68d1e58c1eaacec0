# The interoperable cookie token module libraries: one source, built for
# version-2 tokens (libkvzkn-ruvo2-module) and version-1 tokens
# (libkvzkn-ruvo-module).
set(zkn_ruvo_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/ruvo)
set(zkn_ruvo_sources ${zkn_ruvo_dir}/zkn_ruvo_module.cpp ${zkn_ruvo_dir}/zkn_ruvo_keys.cpp
    ${zkn_ruvo_dir}/zkn_ruvo_cookie.cpp ${zkn_ruvo_dir}/zkn_ruvo_auth_module.cpp
    ${zkn_ruvo_dir}/zkn_ruvo_session_module.cpp ${zkn_ruvo_dir}/zkn_ruvo_post_authzn_module.cpp)
foreach(zkn_ruvo_build IN ITEMS "ruvo2;2" "ruvo;1")
  list(GET zkn_ruvo_build 0 zkn_ruvo_name)
  list(GET zkn_ruvo_build 1 zkn_ruvo_version)
  zkn_add_module_library(libkvzkn-${zkn_ruvo_name}-module kvzkn-${zkn_ruvo_name}-module ${zkn_ruvo_sources})
  target_compile_definitions(libkvzkn-${zkn_ruvo_name}-module PRIVATE ZKN_RUVO_TOKEN_VERSION=${zkn_ruvo_version})
  target_link_libraries(libkvzkn-${zkn_ruvo_name}-module PRIVATE libruvotoken)
  # Sessions keep token objects whose code is in the library: it stays
  # mapped when a reload closes it.
  target_link_options(libkvzkn-${zkn_ruvo_name}-module PRIVATE -Wl,-z,nodelete)
endforeach()
if(KV_BUILD_TESTS)
  # Through kvsarnikd's road in the test's own process, with key files
  # written by ruvokeyfile.
  kv_add_gtest(kvzkn_ruvo_module_tests SOURCES ${zkn_ruvo_dir}/tests/ruvo_module_test.cpp
               LIBS libkvzkn-proxy kvzkn_module_test_support libruvotoken)
  target_include_directories(kvzkn_ruvo_module_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/proxy/rh/road ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests)
  target_compile_definitions(kvzkn_ruvo_module_tests PRIVATE KV_RUVOKEYFILE="$<TARGET_FILE:ruvokeyfile>")
  add_dependencies(kvzkn_ruvo_module_tests policyctl ruvokeyfile libkvzkn-unauth-module libkvzkn-forms-module
                   libkvzkn-sesscookie-module libkvzkn-acct-mgmt-module libkvzkn-ruvo2-module libkvzkn-ruvo-module)
endif()
if(KV_BUILD_TESTS)
  # End to end with a real Apache httpd and the glue module (when apxs is
  # there) beside one vortaned: defined once the Apache test support exists.
  function(zkn_ruvo_apache_tests)
    if(NOT TARGET kvzkn_apache_test_support)
      return()
    endif()
    set(dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/ruvo/tests/apache)
    kv_add_gtest(kvzkn_ruvo_apache_tests SOURCES ${dir}/ruvo_apache_test.cpp
                 LIBS kvzkn_apache_test_support libkvzkn-proxy kvzkn_module_test_support libruvotoken)
    # The reverse proxy's test harness: vortaned and its echo back end.
    target_include_directories(kvzkn_ruvo_apache_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/daemon/tests
                               ${PROJECT_SOURCE_DIR}/proxy-server/daemon/tests)
    target_compile_definitions(kvzkn_ruvo_apache_tests PRIVATE KVSARNIKD="$<TARGET_FILE:kvsarnikd>"
                               KV_RUVOKEYFILE="$<TARGET_FILE:ruvokeyfile>")
    add_dependencies(kvzkn_ruvo_apache_tests kvsarnikd policyctl ruvokeyfile libkvzkn-forms-module
                     libkvzkn-sesscookie-module libkvzkn-acct-mgmt-module libkvzkn-ruvo2-module)
    if(TARGET vortaned)
      add_dependencies(kvzkn_ruvo_apache_tests vortaned vortaned-secret ruvoauthn)
    endif()
  endfunction()
  cmake_language(DEFER CALL zkn_ruvo_apache_tests)
endif()
