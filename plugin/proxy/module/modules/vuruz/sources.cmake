# The distributed-session module library: sessions shared through the
# session management server, with the concurrent-session policy and the
# displacement form.
set(zkn_vuruz_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/vuruz)
set(zkn_vuruz_item_sources ${zkn_vuruz_dir}/zkn_distributed_session_data.cpp ${zkn_vuruz_dir}/zkn_held_response.cpp
                           ${zkn_vuruz_dir}/zkn_qlv_session_data.cpp ${zkn_vuruz_dir}/zkn_session_policy_data.cpp
                           ${zkn_vuruz_dir}/zkn_dsess_cookie_value.cpp)
zkn_add_module_library(libkvzkn-vuruz-module kvzkn-vuruz-module ${zkn_vuruz_item_sources}
                       ${zkn_vuruz_dir}/zkn_dsess_session_module.cpp ${zkn_vuruz_dir}/zkn_dsess_session_ops.cpp
                       ${zkn_vuruz_dir}/zkn_dsess_events.cpp ${zkn_vuruz_dir}/zkn_dsess_policy.cpp)
target_link_libraries(libkvzkn-vuruz-module PRIVATE libdvdsess)
target_include_directories(libkvzkn-vuruz-module PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh)
# Sessions keep items whose code is in the library: it stays mapped when a
# reload closes it.
target_link_options(libkvzkn-vuruz-module PRIVATE -Wl,-z,nodelete)
if(KV_BUILD_TESTS)
  # The module through kvsarnikd's road in the test's own process, with the
  # project's stand-in session management server.
  file(GLOB zkn_vuruz_tests CONFIGURE_DEPENDS ${zkn_vuruz_dir}/tests/*.cpp)
  kv_add_gtest(kvzkn_vuruz_module_tests SOURCES ${zkn_vuruz_tests} ${zkn_vuruz_item_sources}
               LIBS libkvzkn-proxy libdvdsess kvzkn_module_test_support)
  target_include_directories(kvzkn_vuruz_module_tests PRIVATE ${zkn_vuruz_dir} ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/proxy/rh/road ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${ZKN_PLUGIN_DIR}/proxy/rh
                             ${PROJECT_SOURCE_DIR}/tests/session_server)
  add_dependencies(kvzkn_vuruz_module_tests policyctl libkvzkn-unauth-module libkvzkn-forms-module
                   libkvzkn-vuruz-module libkvzkn-su-module libkvzkn-acct-mgmt-module)
endif()
if(KV_BUILD_TESTS)
  # End to end: two Apache httpd with the glue module, each with its own
  # kvsarnikd, and the stand-in session server (when apxs is there).
  function(zkn_vuruz_apache_tests)
    if(NOT TARGET kvzkn_apache_test_support)
      return()
    endif()
    set(dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/vuruz/tests/apache)
    kv_add_gtest(kvzkn_vuruz_apache_tests SOURCES ${dir}/dsess_two_hosts_test.cpp
                 LIBS kvzkn_apache_test_support libkvzkn-proxy kvzkn_module_test_support)
    target_include_directories(kvzkn_vuruz_apache_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/daemon/tests
                               ${PROJECT_SOURCE_DIR}/proxy-server/daemon/tests ${PROJECT_SOURCE_DIR}/tests/session_server)
    target_compile_definitions(kvzkn_vuruz_apache_tests PRIVATE KVSARNIKD="$<TARGET_FILE:kvsarnikd>"
                               ZKNTEST_HTTPREQ_MECHANISM="$<TARGET_FILE:zkntest-httpreq>"
                               KV_SWITCHAUTHN_MODULE="$<TARGET_FILE:libswitchauthn>")
    add_dependencies(kvzkn_vuruz_apache_tests kvsarnikd policyctl kvzkn_admin_svc libkvzkn-unauth-module
                     libkvzkn-forms-module libkvzkn-sesscookie-module libkvzkn-acct-mgmt-module libkvzkn-vuruz-module
                     libkvzkn-yt-headers-module libkvzkn-web-log-module libkvzkn-credrefresh-module zkntest-httpreq
                     libkvzkn-su-module libkvzkn-fsso-module libswitchauthn vaultctl)
  endfunction()
  cmake_language(DEFER CALL zkn_vuruz_apache_tests)
endif()
