# The built-in "unauth" module library, which every protected virtual host
# loads at authentication level 0.
zkn_add_module_library(libkvzkn-unauth-module kvzkn-unauth-module
                       ${ZKN_PLUGIN_DIR}/proxy/module/modules/unauth/zkn_unauth_module.cpp)
# Worker threads keep credentials under a thread key whose destructor lives
# in the library: it stays mapped when a reload closes it.
target_link_options(libkvzkn-unauth-module PRIVATE -Wl,-z,nodelete)

if(KV_BUILD_TESTS)
  # The library as the module manager loads it: opened by file name from the
  # build's module directory.
  kv_add_gtest(kvzkn_unauth_module_tests
               SOURCES ${ZKN_PLUGIN_DIR}/proxy/module/modules/unauth/tests/unauth_module_test.cpp
               LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_unauth_module_tests PRIVATE ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests)
  add_dependencies(kvzkn_unauth_module_tests libkvzkn-unauth-module policyctl)
endif()
