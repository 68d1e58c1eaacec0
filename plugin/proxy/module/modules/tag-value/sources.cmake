# The tag/value module library: credential attributes the policy names, as
# request headers for the web server.
set(zkn_tv_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/tag-value)
zkn_add_module_library(libkvzkn-tag-value-module kvzkn-tag-value-module ${zkn_tv_dir}/zkn_tag_value_module.cpp)
target_include_directories(libkvzkn-tag-value-module PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh)
target_link_options(libkvzkn-tag-value-module PRIVATE -Wl,-z,nodelete)
if(KV_BUILD_TESTS)
  file(GLOB zkn_tv_tests CONFIGURE_DEPENDS ${zkn_tv_dir}/tests/*.cpp)
  kv_add_gtest(kvzkn_tag_value_module_tests SOURCES ${zkn_tv_tests} LIBS libkvzkn-proxy kvzkn_module_test_support)
  set(zkn_tv_test_dirs ${ZKN_PLUGIN_DIR}/proxy/module/mgr ${ZKN_PLUGIN_DIR}/proxy/rh/road
      ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon
      ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${ZKN_PLUGIN_DIR}/proxy/rh)
  set(zkn_tv_test_deps policyctl libkvzkn-unauth-module libkvzkn-forms-module libkvzkn-sesscookie-module
      libkvzkn-tag-value-module)
  target_include_directories(kvzkn_tag_value_module_tests PRIVATE ${zkn_tv_test_dirs})
  add_dependencies(kvzkn_tag_value_module_tests ${zkn_tv_test_deps})
  # Requests read the definitions cache while the refresh thread flushes it
  # and requests fill it again: also under ThreadSanitizer.
  kv_add_tsan_gtest(kvzkn_tag_value_tsan_tests SOURCES ${zkn_tv_tests} LIBS libkvzkn-proxy kvzkn_module_test_support)
  if(TARGET kvzkn_tag_value_tsan_tests)
    target_include_directories(kvzkn_tag_value_tsan_tests PRIVATE ${zkn_tv_test_dirs})
    add_dependencies(kvzkn_tag_value_tsan_tests ${zkn_tv_test_deps})
  endif()
endif()
