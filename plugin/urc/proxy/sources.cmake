# The daemon's side of the unprotected-resource cache: its settings, the
# master cache rebuilt on policy updates and the cache-version handler.
# The daemon's build only, inside libkvzkn-proxy; headers are included by
# their names (urc/proxy is on the include path).
zkn_add_sources(DAEMON urc/proxy/*.cpp)
target_include_directories(kvzkn_proxy_util PUBLIC ${ZKN_PLUGIN_DIR}/urc/proxy)
target_include_directories(libkvzkn-proxy INTERFACE ${ZKN_PLUGIN_DIR}/urc/proxy)

if(KV_BUILD_TESTS)
  file(GLOB zkn_urc_proxy_tests CONFIGURE_DEPENDS ${ZKN_PLUGIN_DIR}/urc/proxy/tests/*.cpp)
  kv_add_gtest(kvzkn_urc_proxy_tests SOURCES ${zkn_urc_proxy_tests} LIBS libkvzkn-proxy)
  target_include_directories(kvzkn_urc_proxy_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh/vhost/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${PROJECT_SOURCE_DIR}/web-runtime/webcore/include)
  # The tests shape their policy stores with policyctl.
  add_dependencies(kvzkn_urc_proxy_tests policyctl)
  # Rebuilds on policy updates while version questions are answered, once
  # more under ThreadSanitizer.
  kv_add_tsan_gtest(kvzkn_urc_proxy_tsan_tests SOURCES ${ZKN_PLUGIN_DIR}/urc/proxy/tests/urc_manager_test.cpp
                    LIBS libkvzkn-proxy)
  if(TARGET kvzkn_urc_proxy_tsan_tests)
    target_include_directories(kvzkn_urc_proxy_tsan_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh/vhost/tests
                               ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${PROJECT_SOURCE_DIR}/web-runtime/webcore/include)
    add_dependencies(kvzkn_urc_proxy_tsan_tests policyctl)
  endif()
endif()
