# The module framework's bases: the module object, the kind bases, the
# authentication base with its audit, the registrations and the pieces of
# the module-library skeleton. Daemon build only, inside libkvzkn-proxy;
# module libraries derive from these classes across the library boundary.
set(ZKN_MODULE_FRAMEWORK_DIR ${ZKN_PLUGIN_DIR}/proxy/module/framework)
file(GLOB zkn_module_framework_sources CONFIGURE_DEPENDS ${ZKN_MODULE_FRAMEWORK_DIR}/*.cpp)
target_sources(kvzkn_proxy_util PRIVATE ${zkn_module_framework_sources})
target_include_directories(kvzkn_proxy_util PRIVATE ${ZKN_MODULE_FRAMEWORK_DIR})
