# The virtual hosts of the authorization proxy: each host's configuration,
# the host list with its matching key, and the configuration-question
# handler. The daemon's build only, inside libkvzkn-proxy; headers are
# included as "vhost/...".
zkn_add_sources(DAEMON proxy/rh/vhost/*.cpp)
target_include_directories(kvzkn_proxy_util PUBLIC ${ZKN_PLUGIN_DIR}/proxy/rh ${ZKN_PLUGIN_DIR}/urc/proxy)
target_include_directories(libkvzkn-proxy INTERFACE ${ZKN_PLUGIN_DIR}/proxy/rh ${ZKN_PLUGIN_DIR}/urc/proxy)

if(KV_BUILD_TESTS)
  file(GLOB zkn_rh_vhost_tests CONFIGURE_DEPENDS ${ZKN_PLUGIN_DIR}/proxy/rh/vhost/tests/*.cpp)
  if(zkn_rh_vhost_tests)
    kv_add_gtest(kvzkn_rh_vhost_tests SOURCES ${zkn_rh_vhost_tests} LIBS libkvzkn-proxy)
    target_include_directories(kvzkn_rh_vhost_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh/vhost/tests
                               ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${PROJECT_SOURCE_DIR}/web-runtime/webcore/include)
    # The permission letters are checked by the runtime over a store policyctl makes.
    add_dependencies(kvzkn_rh_vhost_tests policyctl)
    # Configuration questions answered while the hosts are reloaded, once
    # more under ThreadSanitizer.
    kv_add_tsan_gtest(kvzkn_rh_vhost_tsan_tests SOURCES ${ZKN_PLUGIN_DIR}/proxy/rh/vhost/tests/config_request_handler_test.cpp
                      LIBS libkvzkn-proxy)
    if(TARGET kvzkn_rh_vhost_tsan_tests)
      target_include_directories(kvzkn_rh_vhost_tsan_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh/vhost/tests
                                 ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${PROJECT_SOURCE_DIR}/web-runtime/webcore/include)
    endif()
  endif()
endif()
