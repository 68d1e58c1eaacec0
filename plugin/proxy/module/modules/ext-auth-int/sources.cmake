# The external authentication interface library.
set(zkn_eai_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/ext-auth-int)
zkn_add_module_library(libkvzkn-ext-auth-int-module kvzkn-ext-auth-int-module ${zkn_eai_dir}/zkn_eai_module.cpp
                       ${zkn_eai_dir}/zkn_eai_data.cpp ${zkn_eai_dir}/zkn_eai_headers.cpp
                       ${zkn_eai_dir}/zkn_eai_auth_module.cpp ${zkn_eai_dir}/zkn_eai_post_authzn_module.cpp
                       ${zkn_eai_dir}/zkn_eai_response_module.cpp)
if(KV_BUILD_TESTS)
  # The serialised session data and the reading of the application's header
  # texts, in the test's own process.
  kv_add_gtest(kvzkn_eai_data_tests SOURCES ${zkn_eai_dir}/tests/eai_data_test.cpp ${zkn_eai_dir}/zkn_eai_data.cpp
               ${zkn_eai_dir}/zkn_eai_headers.cpp LIBS libkvzkn-proxy)
  target_include_directories(kvzkn_eai_data_tests PRIVATE ${zkn_eai_dir})
endif()
