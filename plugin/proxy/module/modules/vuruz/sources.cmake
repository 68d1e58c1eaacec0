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
