# The token-card login module library.
set(zkn_token_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/token)
zkn_add_module_library(libkvzkn-token-module kvzkn-token-module ${zkn_token_dir}/zkn_token_module.cpp
                       ${zkn_token_dir}/zkn_token_auth_module.cpp ${zkn_token_dir}/zkn_token_pre_authzn_module.cpp)
