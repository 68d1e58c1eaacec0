# The stanza-file and line editors, the httpd.conf reader, model and writer,
# the server.xml reader and the configuration upgrade with its handlers:
# daemon build only, inside libkvzkn-proxy.
set(ZKN_CONFIG_DIR ${ZKN_PLUGIN_DIR}/proxy/config)
file(GLOB zkn_config_sources CONFIGURE_DEPENDS ${ZKN_CONFIG_DIR}/*/*.cpp ${ZKN_CONFIG_DIR}/upgrade/handlers/*.cpp)
list(FILTER zkn_config_sources EXCLUDE REGEX "/tests/")
target_sources(kvzkn_proxy_util PRIVATE ${zkn_config_sources})
find_package(XercesC REQUIRED)
target_link_libraries(kvzkn_proxy_util PUBLIC XercesC::XercesC)
target_link_libraries(libkvzkn-proxy PUBLIC XercesC::XercesC)

if(KV_BUILD_TESTS)
  file(GLOB zkn_config_tests CONFIGURE_DEPENDS ${ZKN_CONFIG_DIR}/tests/*.cpp)
  kv_add_gtest(kvzkn_config_tests SOURCES ${zkn_config_tests} LIBS libkvzkn-proxy XercesC::XercesC)
  target_compile_definitions(kvzkn_config_tests PRIVATE ZKN_CONFIG_TEST_DATA="${ZKN_CONFIG_DIR}/tests/data"
                             KVTEST_MSG_CAPTURE_WEBCORE=1 KVSARNIKD="$<TARGET_FILE:kvsarnikd>"
                             ZKN_SHIPPED_TEMPLATE="${CMAKE_BINARY_DIR}/etc/kvsarnik.conf.template")
  add_dependencies(kvzkn_config_tests kvsarnikd kv_kvsarnik_template)
endif()
