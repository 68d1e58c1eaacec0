# The identity-headers module library: identities accepted from a trusted
# agent's headers, and written into headers for the web server.
set(zkn_yt_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/yt-headers)
zkn_add_module_library(libkvzkn-yt-headers-module kvzkn-yt-headers-module
                       ${zkn_yt_dir}/zkn_yt_headers_module.cpp ${zkn_yt_dir}/zkn_yt_headers_text.cpp
                       ${zkn_yt_dir}/zkn_yt_headers_auth_module.cpp ${zkn_yt_dir}/zkn_yt_headers_session_module.cpp
                       ${zkn_yt_dir}/zkn_yt_headers_post_authzn_module.cpp)
target_include_directories(libkvzkn-yt-headers-module PRIVATE ${ZKN_PLUGIN_DIR}/proxy/rh)
# Sessions keep header data that refers to names of the library: it stays
# mapped when a reload closes it.
target_link_options(libkvzkn-yt-headers-module PRIVATE -Wl,-z,nodelete)
if(KV_BUILD_TESTS)
  # Through kvsarnikd's road in the test's own process; the shared texts
  # compiled in.
  file(GLOB zkn_yt_tests CONFIGURE_DEPENDS ${zkn_yt_dir}/tests/*.cpp)
  kv_add_gtest(kvzkn_yt_headers_module_tests SOURCES ${zkn_yt_tests} ${zkn_yt_dir}/zkn_yt_headers_text.cpp
               LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_yt_headers_module_tests PRIVATE ${zkn_yt_dir} ${ZKN_PLUGIN_DIR}/proxy/module/mgr
                             ${ZKN_PLUGIN_DIR}/proxy/rh/road ${ZKN_PLUGIN_DIR}/proxy/module/modules/tests
                             ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon ${ZKN_PLUGIN_DIR}/proxy/module/framework/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${ZKN_PLUGIN_DIR}/proxy/rh)
  target_compile_definitions(kvzkn_yt_headers_module_tests PRIVATE
                             ZKNTEST_HTTPREQ_MECHANISM="$<TARGET_FILE:zkntest-httpreq>")
  add_dependencies(kvzkn_yt_headers_module_tests policyctl libkvzkn-unauth-module libkvzkn-forms-module
                   libkvzkn-sesscookie-module libkvzkn-yt-headers-module zkntest-httpreq)
endif()
