# The module framework's bases: the module object, the kind bases, the
# authentication base with its audit, the registrations and the pieces of
# the module-library skeleton. Daemon build only, inside libkvzkn-proxy;
# module libraries derive from these classes across the library boundary.
set(ZKN_MODULE_FRAMEWORK_DIR ${ZKN_PLUGIN_DIR}/proxy/module/framework)
file(GLOB zkn_module_framework_sources CONFIGURE_DEPENDS ${ZKN_MODULE_FRAMEWORK_DIR}/*.cpp)
target_sources(kvzkn_proxy_util PRIVATE ${zkn_module_framework_sources})
target_include_directories(kvzkn_proxy_util PRIVATE ${ZKN_MODULE_FRAMEWORK_DIR})

# Module libraries, the daemon's own and those the tests make, are built
# into one directory: a test installation root links it as its library
# directory (zkntest/module_libraries.h), where the module manager's search
# path ends.
set(ZKN_MODULE_LIBRARY_DIR ${CMAKE_BINARY_DIR}/plugin/modules)
# zkn_add_module_library(<target> <base name> <sources>...): lib<base>.so,
# linking libkvzkn-proxy, with the version data of this build.
function(zkn_add_module_library target base)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${base} PREFIX "lib"
                        LIBRARY_OUTPUT_DIRECTORY ${ZKN_MODULE_LIBRARY_DIR})
  target_link_libraries(${target} PRIVATE libkvzkn-proxy)
  zkn_version_record(${target})
  set_property(GLOBAL APPEND PROPERTY ZKN_MODULE_LIBRARIES ${target})
endfunction()

if(KV_BUILD_TESTS)
  # The small module libraries the tests load by name (one source each).
  file(GLOB zkn_test_module_sources CONFIGURE_DEPENDS ${ZKN_PLUGIN_DIR}/proxy/module/tests/modules/*.cpp)
  foreach(source IN LISTS zkn_test_module_sources)
    get_filename_component(stem ${source} NAME_WE)
    string(REPLACE "_" "-" stem ${stem})
    zkn_add_module_library(zkntest-${stem} kvzkntest-${stem} ${source})
  endforeach()
  # Authentication mechanisms the tests configure in [authentication-
  # mechanisms]: modules of the authentication framework, not of the module
  # manager, so they stay out of the module directory (whose every library
  # carries this build's version record).
  file(GLOB zkn_test_mechanism_sources CONFIGURE_DEPENDS ${ZKN_PLUGIN_DIR}/proxy/module/tests/mechanisms/*.cpp)
  foreach(source IN LISTS zkn_test_mechanism_sources)
    get_filename_component(stem ${source} NAME_WE)
    string(REPLACE "_" "-" stem ${stem})
    add_library(${stem} MODULE ${source})
    target_include_directories(${stem} PRIVATE ${PROJECT_SOURCE_DIR}/platform/authn/include
                               ${PROJECT_SOURCE_DIR}/platform/azn/include)
    set_target_properties(${stem} PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugin/mechanisms)
  endforeach()
  # What tests that load module libraries use: where the libraries are and
  # how an installation root gets them.
  add_library(kvzkn_module_test_support INTERFACE)
  target_include_directories(kvzkn_module_test_support INTERFACE ${ZKN_PLUGIN_DIR}/proxy/module/tests/support)
  target_compile_definitions(kvzkn_module_test_support INTERFACE
                             ZKN_MODULE_LIBRARY_DIR="${ZKN_MODULE_LIBRARY_DIR}")

  file(GLOB zkn_module_framework_tests CONFIGURE_DEPENDS ${ZKN_MODULE_FRAMEWORK_DIR}/tests/*.cpp)
  kv_add_gtest(kvzkn_module_framework_tests SOURCES ${zkn_module_framework_tests}
               LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_module_framework_tests PRIVATE ${ZKN_MODULE_FRAMEWORK_DIR}/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests ${ZKN_PLUGIN_DIR}/core/mgr/tests/daemon)
  add_dependencies(kvzkn_module_framework_tests policyctl)

  # The test module libraries themselves, kind by kind.
  get_property(zkn_test_module_targets GLOBAL PROPERTY ZKN_MODULE_LIBRARIES)
  kv_add_gtest(kvzkn_test_modules_tests SOURCES ${ZKN_PLUGIN_DIR}/proxy/module/tests/test_modules_test.cpp
               LIBS libkvzkn-proxy kvzkn_module_test_support)
  target_include_directories(kvzkn_test_modules_tests PRIVATE ${ZKN_MODULE_FRAMEWORK_DIR}/tests
                             ${ZKN_PLUGIN_DIR}/proxy/rh/model/tests)
  add_dependencies(kvzkn_test_modules_tests policyctl ${zkn_test_module_targets})
endif()
