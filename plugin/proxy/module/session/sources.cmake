# Session data: the marshal table, the data objects and their kinds, the
# key manager and the per-session data manager. Daemon build only, inside
# libkvzkn-proxy; the headers are in include/zkn/module.
set(ZKN_SESSION_DATA_DIR ${ZKN_PLUGIN_DIR}/proxy/module/session)
file(GLOB zkn_session_data_sources CONFIGURE_DEPENDS ${ZKN_SESSION_DATA_DIR}/*.cpp)
target_sources(kvzkn_proxy_util PRIVATE ${zkn_session_data_sources})
target_include_directories(kvzkn_proxy_util PRIVATE ${ZKN_SESSION_DATA_DIR})

if(KV_BUILD_TESTS)
  file(GLOB zkn_session_data_tests CONFIGURE_DEPENDS ${ZKN_SESSION_DATA_DIR}/tests/*.cpp)
  if(zkn_session_data_tests)
    kv_add_gtest(kvzkn_session_data_tests SOURCES ${zkn_session_data_tests} LIBS libkvzkn-proxy)
    target_include_directories(kvzkn_session_data_tests PRIVATE ${ZKN_SESSION_DATA_DIR}
                               ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon
                               $<TARGET_PROPERTY:kv_azn,INTERFACE_INCLUDE_DIRECTORIES>
                               ${PROJECT_SOURCE_DIR}/web-runtime/webcore/include)
    # The credential tests start the authorization runtime over a store
    # that policyctl makes.
    add_dependencies(kvzkn_session_data_tests policyctl)
    # Keys asked for while sessions are rebuilt, once more under ThreadSanitizer.
    kv_add_tsan_gtest(kvzkn_session_data_tsan_tests
                      SOURCES ${ZKN_SESSION_DATA_DIR}/tests/session_data_key_manager_threads_test.cpp
                      LIBS libkvzkn-proxy)
  endif()
endif()
