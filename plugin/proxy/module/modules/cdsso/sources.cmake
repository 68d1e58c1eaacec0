# The cross-domain single-sign-on module library.
set(zkn_cdsso_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/cdsso)
zkn_add_module_library(libkvzkn-cdsso-module kvzkn-cdsso-module ${zkn_cdsso_dir}/zkn_cdsso_module.cpp
                       ${zkn_cdsso_dir}/zkn_cdsso_auth_module.cpp ${zkn_cdsso_dir}/zkn_cdsso_post_authzn_module.cpp
                       ${zkn_cdsso_dir}/zkn_cdsso_query.cpp)
# The record that configures the token mechanisms is theirs.
target_include_directories(libkvzkn-cdsso-module PRIVATE
                           ${PROJECT_SOURCE_DIR}/web-runtime/authn/modules/ssotoken/include)
if(KV_BUILD_TESTS)
  # Through kvsarnikd's road in the test's own process, with the token
  # mechanisms the reverse proxy uses ("sso-create", "sso-consume").
  file(GLOB zkn_cdsso_tests CONFIGURE_DEPENDS ${zkn_cdsso_dir}/tests/*.cpp)
  kv_add_gtest(kvzkn_cdsso_module_tests SOURCES ${zkn_cdsso_tests} ${zkn_cdsso_dir}/zkn_cdsso_query.cpp
               LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_cdsso_module_tests PRIVATE ${zkn_cdsso_dir} ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/proxy/rh/road ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests
                             ${PROJECT_SOURCE_DIR}/web-runtime/authn/modules/ssotoken/include)
  target_compile_definitions(kvzkn_cdsso_module_tests PRIVATE
                             KV_TOKENMINT_MODULE="$<TARGET_FILE:libtokenmint>"
                             KV_TOKENREDEEM_MODULE="$<TARGET_FILE:libtokenredeem>"
                             KV_PLOX_STUB="$<TARGET_FILE:libplox-stub>")
  add_dependencies(kvzkn_cdsso_module_tests policyctl libkvzkn-unauth-module libkvzkn-forms-module
                   libkvzkn-sesscookie-module libkvzkn-acct-mgmt-module libkvzkn-cdsso-module libtokenmint
                   libtokenredeem libplox-stub)
endif()
if(KV_BUILD_TESTS)
  # End to end with two real Apache httpd instances (each with its own
  # kvsarnikd) and vortaned (when apxs is there): defined once the Apache
  # test support exists.
  function(zkn_cdsso_apache_tests)
    if(NOT TARGET kvzkn_apache_test_support OR NOT TARGET vortaned)
      return()
    endif()
    set(dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/cdsso/tests/apache)
    kv_add_gtest(kvzkn_cdsso_apache_tests SOURCES ${dir}/cdsso_apache_test.cpp
                 LIBS kvzkn_apache_test_support libkvzkn-proxy kvzkn_module_test_support)
    target_include_directories(kvzkn_cdsso_apache_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/daemon/tests
                               ${PROJECT_SOURCE_DIR}/proxy-server/daemon/tests)
    target_compile_definitions(kvzkn_cdsso_apache_tests PRIVATE KVSARNIKD="$<TARGET_FILE:kvsarnikd>")
    add_dependencies(kvzkn_cdsso_apache_tests kvsarnikd vortaned xdomkeygen policyctl libkvzkn-unauth-module
                     libkvzkn-forms-module libkvzkn-sesscookie-module libkvzkn-acct-mgmt-module
                     libkvzkn-cdsso-module libtokenmint libtokenredeem libplox-stub)
  endfunction()
  cmake_language(DEFER CALL zkn_cdsso_apache_tests)
endif()
