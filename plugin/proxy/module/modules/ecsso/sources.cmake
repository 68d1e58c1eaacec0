# The e-community sign-on module library.
set(zkn_ecsso_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/ecsso)
add_library(kvzkn_ecsso_text STATIC ${zkn_ecsso_dir}/zkn_ecsso_text.cpp)
set_target_properties(kvzkn_ecsso_text PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(kvzkn_ecsso_text PUBLIC ${zkn_ecsso_dir})
zkn_add_module_library(libkvzkn-ecsso-module kvzkn-ecsso-module
                       ${zkn_ecsso_dir}/zkn_ecsso_module.cpp ${zkn_ecsso_dir}/zkn_ecsso_protocol.cpp
                       ${zkn_ecsso_dir}/zkn_ecsso_auth_module.cpp ${zkn_ecsso_dir}/zkn_ecsso_pre_authzn_module.cpp
                       ${zkn_ecsso_dir}/zkn_ecsso_session_data.cpp)
target_link_libraries(libkvzkn-ecsso-module PRIVATE kvzkn_ecsso_text)
target_include_directories(libkvzkn-ecsso-module PRIVATE ${PROJECT_SOURCE_DIR}/web-runtime/authn/modules/ssotoken/include)
# Sessions keep e-community data whose code is in the library.
target_link_options(libkvzkn-ecsso-module PRIVATE -Wl,-z,nodelete)
if(KV_BUILD_TESTS)
  # Through kvsarnikd's road in this process, with the real token mechanisms.
  file(GLOB zkn_ecsso_tests CONFIGURE_DEPENDS ${zkn_ecsso_dir}/tests/*.cpp)
  kv_add_gtest(kvzkn_ecsso_module_tests SOURCES ${zkn_ecsso_tests} ${zkn_ecsso_dir}/zkn_ecsso_session_data.cpp
               LIBS libkvzkn-proxy kvzkn_module_test_support kvzkn_ecsso_text)
  target_include_directories(kvzkn_ecsso_module_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/proxy/rh/road ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${ZKN_PLUGIN_DIR}/tests/support
                             ${PROJECT_SOURCE_DIR}/proxy-server/daemon/tests)
  target_compile_definitions(kvzkn_ecsso_module_tests PRIVATE
                             KV_TOKENMINT_MODULE="$<TARGET_FILE:libtokenmint>"
                             KV_TOKENREDEEM_MODULE="$<TARGET_FILE:libtokenredeem>"
                             KV_PLOX_STUB="$<TARGET_FILE:libplox-stub>")
  add_dependencies(kvzkn_ecsso_module_tests policyctl libkvzkn-unauth-module libkvzkn-forms-module
                   libkvzkn-sesscookie-module libkvzkn-acct-mgmt-module libkvzkn-ecsso-module libtokenmint
                   libtokenredeem libplox-stub)
  # vortaned as the master: its binary, its key generator and its test
  # harness (the python3 echo back end).
  function(zkn_ecsso_peer_dependencies)
    foreach(peer vortaned xdomkeygen)
      if(TARGET ${peer})
        add_dependencies(kvzkn_ecsso_module_tests ${peer})
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER CALL zkn_ecsso_peer_dependencies)
endif()
if(KV_BUILD_TESTS)
  # End to end with a real Apache httpd and kvsarnikd as the member and
  # vortaned as the master (when apxs is there).
  function(zkn_ecsso_apache_tests)
    if(NOT TARGET kvzkn_apache_test_support OR NOT TARGET vortaned)
      return()
    endif()
    set(dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/ecsso/tests/apache)
    kv_add_gtest(kvzkn_ecsso_apache_tests SOURCES ${dir}/ecsso_apache_test.cpp ${dir}/ecsso_plugin_hosts_test.cpp
                 LIBS kvzkn_apache_test_support libkvzkn-proxy kvzkn_module_test_support)
    target_include_directories(kvzkn_ecsso_apache_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/daemon/tests
                               ${PROJECT_SOURCE_DIR}/proxy-server/daemon/tests)
    target_compile_definitions(kvzkn_ecsso_apache_tests PRIVATE KVSARNIKD="$<TARGET_FILE:kvsarnikd>"
                               KV_TOKENMINT_MODULE="$<TARGET_FILE:libtokenmint>"
                               KV_TOKENREDEEM_MODULE="$<TARGET_FILE:libtokenredeem>"
                               KV_PLOX_STUB="$<TARGET_FILE:libplox-stub>")
    add_dependencies(kvzkn_ecsso_apache_tests kvsarnikd policyctl vortaned xdomkeygen libkvzkn-forms-module
                     libkvzkn-sesscookie-module libkvzkn-acct-mgmt-module libkvzkn-ecsso-module libtokenmint
                     libtokenredeem libplox-stub)
  endfunction()
  cmake_language(DEFER CALL zkn_ecsso_apache_tests)
endif()
