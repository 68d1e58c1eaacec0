# kv_add_gtest(<name> SOURCES <files>... LIBS <libs>... [ENV <VAR=value>...])
# One GoogleTest executable, its tests discovered into CTest.
include(GoogleTest)
function(kv_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_dependencies(${name} kv_catalogs)
  set(env "KV_TEST_NLS_DIR=${KV_NLS_DIR}" "KV_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "KV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" ${T_ENV})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${env}")
endfunction()
