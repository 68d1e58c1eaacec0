# The daemon's generated responses: the macro substitution set, the
# localised message page, macro redirects, the page files chosen by language
# and character set, configured responses and each host's error-page map.
# Daemon build only, inside libkvzkn-proxy; headers are included as
# "pages/...".
zkn_add_sources(DAEMON proxy/rh/pages/*.cpp)

if(KV_BUILD_TESTS)
  file(GLOB zkn_rh_pages_tests CONFIGURE_DEPENDS ${ZKN_PLUGIN_DIR}/proxy/rh/pages/tests/*.cpp)
  if(zkn_rh_pages_tests)
    kv_add_gtest(kvzkn_rh_pages_tests SOURCES ${zkn_rh_pages_tests} LIBS libkvzkn-proxy)
    target_include_directories(kvzkn_rh_pages_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh/pages/tests
                               ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon)
  endif()
endif()
