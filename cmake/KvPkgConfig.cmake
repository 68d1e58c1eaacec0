# kv_pkg_module(<target> <module> [REQUIRED]): a pkg-config module as an
# imported interface target (global, made once), from what pkg-config says
# on every configuration. CMake's own pkg_check_modules targets come out
# differently on the first configuration and on every later one for modules
# whose flags hold "-isystem" (krb5-gssapi): the include directory moves
# between the compile options and the include directories, every compile
# line of the targets that use it changes, and a second configuration of a
# built tree rebuilds them all. Without the module, <target> is not made
# (REQUIRED: the configuration fails).
find_package(PkgConfig REQUIRED)

function(kv_pkg_module target module)
  cmake_parse_arguments(arg "REQUIRED" "" "" ${ARGN})
  if(TARGET ${target})
    return()
  endif()
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --cflags ${module} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE cflags ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --libs ${module} RESULT_VARIABLE rc
                    OUTPUT_VARIABLE libs ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT rc EQUAL 0)
    if(arg_REQUIRED)
      message(FATAL_ERROR "pkg-config module ${module} not found")
    endif()
    return()
  endif()
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  set(includes)
  set(options)
  set(next)
  foreach(flag IN LISTS cflags)
    if(next)
      list(APPEND includes ${flag})
      set(next)
    elseif(flag STREQUAL "-I" OR flag STREQUAL "-isystem")
      set(next TRUE)
    elseif(flag MATCHES "^-I(.+)$" OR flag MATCHES "^-isystem(.+)$")
      list(APPEND includes ${CMAKE_MATCH_1})
    else()
      list(APPEND options ${flag})
    endif()
  endforeach()
  set(names)
  set(dirs)
  set(link_options)
  foreach(flag IN LISTS libs)
    if(flag MATCHES "^-l(.+)$")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(flag MATCHES "^-L(.+)$")
      list(APPEND dirs ${CMAKE_MATCH_1})
    else()
      list(APPEND link_options ${flag})
    endif()
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  # Imported include directories are system ones, as "-isystem" asked.
  foreach(property IN ITEMS INCLUDE_DIRECTORIES:includes COMPILE_OPTIONS:options LINK_LIBRARIES:names
                            LINK_DIRECTORIES:dirs LINK_OPTIONS:link_options)
    string(REPLACE ":" ";" pair ${property})
    list(GET pair 0 name)
    list(GET pair 1 variable)
    if(${variable})
      set_property(TARGET ${target} PROPERTY INTERFACE_${name} "${${variable}}")
    endif()
  endforeach()
endfunction()
