# The dynamic URL module library: requests mapped by URL patterns to
# protected objects, its "dynurl show" and "dynurl update" commands and its
# objects in the object space.
set(zkn_dynurl_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/dynurl)
zkn_add_module_library(libkvzkn-dynurl-module kvzkn-dynurl-module
                       ${zkn_dynurl_dir}/zkn_dynurl_pre_authzn_module.cpp ${zkn_dynurl_dir}/zkn_dynurl_task_handlers.cpp
                       ${zkn_dynurl_dir}/zkn_dynurl_objectspace_handler.cpp)
target_include_directories(libkvzkn-dynurl-module PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh)
# The task objects are static objects of the library and must outlive a
# reload that closes it.
target_link_options(libkvzkn-dynurl-module PRIVATE -Wl,-z,nodelete)
if(KV_BUILD_TESTS)
  # Through kvsarnikd's road in the test's own process; the path tests of
  # the object-space handler compiled in.
  file(GLOB zkn_dynurl_tests CONFIGURE_DEPENDS ${zkn_dynurl_dir}/tests/*.cpp)
  kv_add_gtest(kvzkn_dynurl_module_tests SOURCES ${zkn_dynurl_tests} ${zkn_dynurl_dir}/zkn_dynurl_objectspace_handler.cpp
               LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_dynurl_module_tests PRIVATE ${zkn_dynurl_dir} ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/proxy/rh/road ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${ZKN_PLUGIN_DIR}/proxy/rh)
  add_dependencies(kvzkn_dynurl_module_tests policyctl libkvzkn-unauth-module libkvzkn-forms-module
                   libkvzkn-sesscookie-module libkvzkn-dynurl-module)
endif()
