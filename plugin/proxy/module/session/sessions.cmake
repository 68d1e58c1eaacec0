# Sessions, the session table and the session caches share the session
# data's directory and library (sources.cmake compiles every source there);
# their tests are a program of their own, below tests/sessions.
set(ZKN_SESSIONS_DIR ${ZKN_PLUGIN_DIR}/proxy/module/session)
if(KV_BUILD_TESTS)
  file(GLOB zkn_sessions_tests CONFIGURE_DEPENDS ${ZKN_SESSIONS_DIR}/tests/sessions/*.cpp)
  kv_add_gtest(kvzkn_sessions_tests SOURCES ${zkn_sessions_tests} LIBS libkvzkn-proxy)
  target_include_directories(kvzkn_sessions_tests PRIVATE ${ZKN_SESSIONS_DIR}/tests/sessions
                             $<TARGET_PROPERTY:kv_azn,INTERFACE_INCLUDE_DIRECTORIES>
                             ${PROJECT_SOURCE_DIR}/web-runtime/webcore/include)
  # The credential tests shape a policy store with policyctl.
  add_dependencies(kvzkn_sessions_tests policyctl)
  # Request threads, a sweeping thread and destroyers racing on one cache
  # and the identifier table, and requests changing the time-outs and
  # identifiers the sweep reads, once more under ThreadSanitizer.
  kv_add_tsan_gtest(kvzkn_sessions_tsan_tests SOURCES ${ZKN_SESSIONS_DIR}/tests/sessions/sessions_race_test.cpp
                    ${ZKN_SESSIONS_DIR}/tests/sessions/sessions_expiry_race_test.cpp LIBS libkvzkn-proxy)
  if(TARGET kvzkn_sessions_tsan_tests)
    target_include_directories(kvzkn_sessions_tsan_tests PRIVATE ${ZKN_SESSIONS_DIR}/tests/sessions
                               $<TARGET_PROPERTY:kv_azn,INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
endif()
