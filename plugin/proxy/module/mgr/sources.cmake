# The module manager of a protected virtual host: module libraries opened by
# name, their kind handles, the module configuration and authentication
# levels, the per-request module walks, authentication and step-up, and the
# manager's life (second phase, session time-out thread, shutdown). Daemon
# build only, inside libkvzkn-proxy.
set(ZKN_MODULE_MGR_DIR ${ZKN_PLUGIN_DIR}/proxy/module/mgr)
file(GLOB zkn_module_mgr_sources CONFIGURE_DEPENDS ${ZKN_MODULE_MGR_DIR}/*.cpp)
target_sources(kvzkn_proxy_util PRIVATE ${zkn_module_mgr_sources})
target_include_directories(kvzkn_proxy_util PRIVATE ${ZKN_MODULE_MGR_DIR})

if(KV_BUILD_TESTS)
  file(GLOB zkn_module_mgr_tests CONFIGURE_DEPENDS ${ZKN_MODULE_MGR_DIR}/tests/*_test.cpp)
  kv_add_gtest(kvzkn_module_mgr_tests SOURCES ${zkn_module_mgr_tests} LIBS libkvzkn-proxy)
  target_include_directories(kvzkn_module_mgr_tests PRIVATE ${ZKN_MODULE_MGR_DIR} ${ZKN_PLUGIN_DIR}/proxy/rh
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon)
endif()
