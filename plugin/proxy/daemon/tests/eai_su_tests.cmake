# The external authentication interface and switch user end to end: Apache
# with the glue module, kvsarnikd with the module libraries, the
# mechanisms "ext-auth-interface" (libxeaimod) and "su-..."
# (libswitchauthn).
kv_add_gtest(kvsarnikd_eai_su_tests SOURCES ${ZKN_PLUGIN_DIR}/proxy/daemon/tests/plugin_eai_test.cpp
             ${ZKN_PLUGIN_DIR}/proxy/daemon/tests/plugin_su_test.cpp
             LIBS kvzkn_apache_test_support libkvzkn-proxy kvzkn_module_test_support)
target_compile_definitions(kvsarnikd_eai_su_tests PRIVATE KVSARNIKD="$<TARGET_FILE:kvsarnikd>"
                           KV_XEAIMOD_MODULE="$<TARGET_FILE:libxeaimod>"
                           KV_SWITCHAUTHN_MODULE="$<TARGET_FILE:libswitchauthn>"
                           ZKNTEST_HTTPREQ_MECHANISM="$<TARGET_FILE:zkntest-httpreq>")
add_dependencies(kvsarnikd_eai_su_tests kvsarnikd policyctl libkvzkn-unauth-module libkvzkn-forms-module
                 libkvzkn-sesscookie-module libkvzkn-acct-mgmt-module libkvzkn-ext-auth-int-module libkvzkn-su-module
                 libxeaimod libswitchauthn)
