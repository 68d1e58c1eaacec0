# The daemon's request model: the transaction, its request (with the raw
# request parser), its response, server, TLS session and certificate. The
# daemon's build only, inside libkvzkn-proxy; headers are included as
# "model/...".
zkn_add_sources(DAEMON proxy/rh/model/*.cpp)
target_include_directories(kvzkn_proxy_util PUBLIC ${ZKN_PLUGIN_DIR}/proxy/rh)
target_include_directories(libkvzkn-proxy INTERFACE ${ZKN_PLUGIN_DIR}/proxy/rh)

if(KV_BUILD_TESTS)
  file(GLOB zkn_rh_model_tests CONFIGURE_DEPENDS ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests/*.cpp)
  kv_add_gtest(kvzkn_rh_model_tests SOURCES ${zkn_rh_model_tests} LIBS libkvzkn-proxy)
  target_include_directories(kvzkn_rh_model_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests)
endif()
