# The authorization proxy's decision and request road: the decision record,
# request authorization and its permission-information handlers, the
# web-request handler and the road of a protected virtual host, which runs
# its modules through the host's module manager. Daemon build only, inside
# libkvzkn-proxy.
set(ZKN_ROAD_DIR ${ZKN_PLUGIN_DIR}/proxy/rh/road)
file(GLOB zkn_road_sources CONFIGURE_DEPENDS ${ZKN_ROAD_DIR}/*.cpp)
target_sources(kvzkn_proxy_util PRIVATE ${zkn_road_sources})
target_include_directories(kvzkn_proxy_util PRIVATE ${ZKN_ROAD_DIR} ${ZKN_PLUGIN_DIR}/proxy/module/mgr)

if(KV_BUILD_TESTS)
  file(GLOB zkn_road_tests CONFIGURE_DEPENDS ${ZKN_ROAD_DIR}/tests/*.cpp)
  kv_add_gtest(kvzkn_road_tests SOURCES ${zkn_road_tests} LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_road_tests PRIVATE ${ZKN_ROAD_DIR} ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon)
  # The road's tests shape their policy stores with policyctl.
  add_dependencies(kvzkn_road_tests policyctl libkvzkn-unauth-module zkntest-session zkntest-capture zkntest-login
                   zkntest-stepup zkntest-preauthz)
  # Many workers asking at once, once more under ThreadSanitizer.
  kv_add_tsan_gtest(kvzkn_road_tsan_tests SOURCES ${ZKN_ROAD_DIR}/tests/road_test.cpp LIBS libkvzkn-proxy
                    kvzkn_module_test_support)
  if(TARGET kvzkn_road_tsan_tests)
    target_include_directories(kvzkn_road_tsan_tests PRIVATE ${ZKN_ROAD_DIR} ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                               ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon)
    add_dependencies(kvzkn_road_tsan_tests policyctl libkvzkn-unauth-module)
  endif()
endif()
