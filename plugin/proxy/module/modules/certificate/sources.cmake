# The client-certificate module library.
zkn_add_module_library(libkvzkn-certificate-module kvzkn-certificate-module
                       ${ZKN_PLUGIN_DIR}/proxy/module/modules/certificate/zkn_cert_module.cpp)
# Sessions keep the marker, whose code is in the library: it stays mapped
# when a reload closes it.
target_link_options(libkvzkn-certificate-module PRIVATE -Wl,-z,nodelete)
