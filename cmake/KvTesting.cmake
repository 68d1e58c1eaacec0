# kv_add_gtest(<name> SOURCES <files>... LIBS <libs>... [ENV <VAR=value>...]
#              [LABELS <labels>...])
# One GoogleTest executable, its tests discovered into CTest. The test
# environment is set by a small launcher script: gtest_discover_tests would
# split a list of several VAR=value properties on its semicolons.
include(GoogleTest)
function(kv_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_dependencies(${name} kv_catalogs)
  # Header-only helpers shared by the test programs (message capture).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/web-runtime/runtime/testsupport/include)
  set(env "KV_TEST_NLS_DIR=${KV_NLS_DIR}" "KV_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "KV_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" ${T_ENV})
  set(launcher "${CMAKE_CURRENT_BINARY_DIR}/${name}-env.sh")
  set(script "#!/bin/sh\n")
  foreach(e IN LISTS env)
    string(REPLACE "'" "'\\''" quoted "${e}")
    string(APPEND script "export '${quoted}'\n")
  endforeach()
  string(APPEND script "exec \"$@\"\n")
  file(WRITE "${launcher}.in" "${script}")
  file(COPY_FILE "${launcher}.in" "${launcher}" ONLY_IF_DIFFERENT)
  file(CHMOD "${launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  if(T_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# kv_add_tsan_gtest(<name> SOURCES <files>... LIBS <libs>... [ENV ...])
# The tests that race threads against each other (worker pools, junction
# tables, connection pools, policy reloads, statistics ...), built once more
# as a program of their own in a ThreadSanitizer build (-DKV_TSAN=ON) and
# labelled "tsan". scripts/tsan.sh builds only the target kv_tsan_tests and
# runs that label. Outside such a build this does nothing. To cover more,
# add the test file to its library's list.
if(KV_TSAN)
  add_custom_target(kv_tsan_tests)
endif()
function(kv_add_tsan_gtest name)
  if(NOT KV_TSAN)
    return()
  endif()
  kv_add_gtest(${name} ${ARGN} LABELS tsan)
  add_dependencies(kv_tsan_tests ${name})
endfunction()
