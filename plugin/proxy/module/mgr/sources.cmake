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
  # Module libraries the tests load by name, real shared libraries in the
  # shapes the loader must tell apart.
  set(zkn_test_module_dir ${CMAKE_CURRENT_BINARY_DIR}/zkntest-modules)
  set(zkn_test_bare_dir ${CMAKE_CURRENT_BINARY_DIR}/zkntest-bare)
  function(zkn_test_module name dir with_module kinds)
    add_library(${name} SHARED ${ZKN_MODULE_MGR_DIR}/tests/libs/loader_module.cpp)
    target_compile_definitions(${name} PRIVATE ZKNTEST_WITH_MODULE=${with_module} ZKNTEST_KINDS=${kinds} ${ARGN})
    target_link_libraries(${name} PRIVATE libkvzkn-proxy)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} PREFIX lib LIBRARY_OUTPUT_DIRECTORY ${dir})
  endfunction()
  zkn_test_module(kvzkntest-full ${zkn_test_module_dir} 1 63)
  zkn_test_module(kvzkntest-authonly ${zkn_test_module_dir} 0 1)
  zkn_test_module(kvzkntest-nokinds ${zkn_test_module_dir} 0 0)
  zkn_test_module(kvzkntest-modauth ${zkn_test_module_dir} 1 1)
  zkn_test_module(kvzkntest-failing ${zkn_test_module_dir} 0 0 ZKNTEST_FAILING_FACTORY=1)
  zkn_test_module(kvzkntest-bare ${zkn_test_bare_dir} 1 63)
  # Six kinds that answer as a test scripts them.
  add_library(kvzkntest-script SHARED ${ZKN_MODULE_MGR_DIR}/tests/libs/script_module.cpp)
  target_link_libraries(kvzkntest-script PRIVATE libkvzkn-proxy)
  set_target_properties(kvzkntest-script PROPERTIES PREFIX lib LIBRARY_OUTPUT_DIRECTORY ${zkn_test_module_dir})
  # A session module whose listener can hold the time-out sweep.
  add_library(kvzkntest-sweep SHARED ${ZKN_MODULE_MGR_DIR}/tests/libs/sweep_module.cpp)
  target_link_libraries(kvzkntest-sweep PRIVATE libkvzkn-proxy)
  set_target_properties(kvzkntest-sweep PROPERTIES PREFIX lib LIBRARY_OUTPUT_DIRECTORY ${zkn_test_module_dir})

  file(GLOB zkn_module_mgr_tests CONFIGURE_DEPENDS ${ZKN_MODULE_MGR_DIR}/tests/*_test.cpp)
  kv_add_gtest(kvzkn_module_mgr_tests SOURCES ${zkn_module_mgr_tests} LIBS libkvzkn-proxy kvzkn_module_test_support
               ENV ZKNTEST_MODULE_DIR=${zkn_test_module_dir} LD_LIBRARY_PATH=${zkn_test_bare_dir})
  add_dependencies(kvzkn_module_mgr_tests kvzkntest-full kvzkntest-authonly kvzkntest-nokinds kvzkntest-modauth kvzkntest-failing
                   kvzkntest-bare kvzkntest-script kvzkntest-sweep)
  # Step-up over a real policy store, with the test module libraries of the
  # end-to-end tests.
  add_dependencies(kvzkn_module_mgr_tests policyctl libkvzkn-unauth-module zkntest-session zkntest-login
                   zkntest-stepup zkntest-preauthz)
  target_include_directories(kvzkn_module_mgr_tests PRIVATE ${ZKN_MODULE_MGR_DIR} ${ZKN_PLUGIN_DIR}/proxy/rh
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon)
  # The time-out thread stopped while a sweep runs, once more under
  # ThreadSanitizer.
  kv_add_tsan_gtest(kvzkn_module_mgr_tsan_tests SOURCES ${ZKN_MODULE_MGR_DIR}/tests/module_mgr_life_test.cpp
                    LIBS libkvzkn-proxy ENV ZKNTEST_MODULE_DIR=${zkn_test_module_dir})
  if(TARGET kvzkn_module_mgr_tsan_tests)
    add_dependencies(kvzkn_module_mgr_tsan_tests kvzkntest-script kvzkntest-sweep)
    target_include_directories(kvzkn_module_mgr_tsan_tests PRIVATE ${ZKN_MODULE_MGR_DIR} ${ZKN_PLUGIN_DIR}/proxy/rh
                               ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon)
  endif()
endif()
