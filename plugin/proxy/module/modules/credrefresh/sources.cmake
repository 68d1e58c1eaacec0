# The credential refresh module library: "refresh all_sessions" rebuilds a
# user's credentials by the host's preserve/refresh rules.
set(zkn_credrefresh_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/credrefresh)
zkn_add_module_library(libkvzkn-credrefresh-module kvzkn-credrefresh-module
                       ${zkn_credrefresh_dir}/zkn_cred_refresh.cpp ${zkn_credrefresh_dir}/zkn_cred_refresh_module.cpp)
target_include_directories(libkvzkn-credrefresh-module PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh)
# The task objects are static objects of the library and must outlive a
# reload that closes it.
target_link_options(libkvzkn-credrefresh-module PRIVATE -Wl,-z,nodelete)
if(KV_BUILD_TESTS)
  # Through kvsarnikd's road and the task manager in the test's own process.
  set(zkn_credrefresh_test_dirs ${zkn_credrefresh_dir} ${ZKN_PLUGIN_DIR}/proxy/module/mgr ${ZKN_PLUGIN_DIR}/proxy/rh/road
      ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon
      ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${ZKN_PLUGIN_DIR}/proxy/rh)
  set(zkn_credrefresh_test_deps policyctl libkvzkn-unauth-module libkvzkn-forms-module libkvzkn-sesscookie-module
      libkvzkn-credrefresh-module libkvzkn-yt-headers-module)
  kv_add_gtest(kvzkn_credrefresh_module_tests SOURCES ${zkn_credrefresh_dir}/tests/cred_refresh_test.cpp
               ${zkn_credrefresh_dir}/tests/cred_refresh_race_test.cpp
               LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_credrefresh_module_tests PRIVATE ${zkn_credrefresh_test_dirs})
  add_dependencies(kvzkn_credrefresh_module_tests ${zkn_credrefresh_test_deps})
  # Logins, requests and refreshes of one user at once, also under
  # ThreadSanitizer.
  kv_add_tsan_gtest(kvzkn_credrefresh_race_tests SOURCES ${zkn_credrefresh_dir}/tests/cred_refresh_race_test.cpp
                    LIBS libkvzkn-proxy kvzkn_module_test_support)
  if(TARGET kvzkn_credrefresh_race_tests)
    target_include_directories(kvzkn_credrefresh_race_tests PRIVATE ${zkn_credrefresh_test_dirs})
    add_dependencies(kvzkn_credrefresh_race_tests ${zkn_credrefresh_test_deps})
  endif()
endif()
