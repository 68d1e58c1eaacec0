# Administration of the authorization proxy: the task framework with its
# parsers, the help, session-termination and statistics tasks, and the
# object space with the document-root handler (daemon build only, inside
# libkvzkn-proxy); and the administration-service plug-in kvzkn_admin_svc
# that the authorization runtime loads, built beside the module libraries
# (the installation's library directory, where kvsarnikd loads it from).
set(ZKN_ADMIN_DIR ${ZKN_PLUGIN_DIR}/proxy/admin)
zkn_add_sources(DAEMON proxy/admin/*.cpp)
target_include_directories(kvzkn_proxy_util PRIVATE ${ZKN_ADMIN_DIR})

add_library(kvzkn_admin_svc SHARED ${ZKN_ADMIN_DIR}/svc/kvzkn_admin_svc.cpp)
set_target_properties(kvzkn_admin_svc PROPERTIES OUTPUT_NAME kvzkn_admin_svc PREFIX "lib"
                      LIBRARY_OUTPUT_DIRECTORY ${ZKN_MODULE_LIBRARY_DIR})
target_link_libraries(kvzkn_admin_svc PRIVATE libkvzkn-proxy)
target_include_directories(kvzkn_admin_svc PRIVATE $<TARGET_PROPERTY:kv_azn,INTERFACE_INCLUDE_DIRECTORIES>)
zkn_version_record(kvzkn_admin_svc)

if(KV_BUILD_TESTS)
  file(GLOB zkn_admin_tests CONFIGURE_DEPENDS ${ZKN_ADMIN_DIR}/tests/*_test.cpp)
  if(zkn_admin_tests)
    kv_add_gtest(kvzkn_admin_tests SOURCES ${zkn_admin_tests} LIBS libkvzkn-proxy)
    set(zkn_admin_test_includes ${ZKN_ADMIN_DIR} ${ZKN_ADMIN_DIR}/tests ${ZKN_PLUGIN_DIR}/proxy/rh/vhost/tests
        ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests $<TARGET_PROPERTY:kv_azn,INTERFACE_INCLUDE_DIRECTORIES>
        ${PROJECT_SOURCE_DIR}/web-runtime/webcore/include)
    target_include_directories(kvzkn_admin_tests PRIVATE ${zkn_admin_test_includes})
    # The race test shapes its policy store with policyctl.
    add_dependencies(kvzkn_admin_tests policyctl)
    # Sessions ended while others are made and destroyed, once more under
    # ThreadSanitizer.
    kv_add_tsan_gtest(kvzkn_admin_tsan_tests SOURCES ${ZKN_ADMIN_DIR}/tests/terminate_race_test.cpp
                      LIBS libkvzkn-proxy)
    if(TARGET kvzkn_admin_tsan_tests)
      target_include_directories(kvzkn_admin_tsan_tests PRIVATE ${zkn_admin_test_includes})
    endif()
  endif()
endif()
