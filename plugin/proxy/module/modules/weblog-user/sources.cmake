# The web-log user module library: the user the web server's access log
# names.
set(zkn_weblog_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/weblog-user)
zkn_add_module_library(libkvzkn-web-log-module kvzkn-web-log-module ${zkn_weblog_dir}/zkn_web_log_user_module.cpp)
# Sessions keep the user string's data: the library stays mapped when a
# reload closes it.
target_link_options(libkvzkn-web-log-module PRIVATE -Wl,-z,nodelete)
if(KV_BUILD_TESTS)
  file(GLOB zkn_weblog_tests CONFIGURE_DEPENDS ${zkn_weblog_dir}/tests/*.cpp)
  kv_add_gtest(kvzkn_weblog_user_module_tests SOURCES ${zkn_weblog_tests} LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_weblog_user_module_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/proxy/rh/road ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${ZKN_PLUGIN_DIR}/proxy/rh)
  add_dependencies(kvzkn_weblog_user_module_tests policyctl libkvzkn-unauth-module libkvzkn-forms-module
                   libkvzkn-sesscookie-module libkvzkn-web-log-module)
endif()
