# kv_add_messages(<target> <source.msgs>...)
# Generates, from each message source, a header of constants (and, when the
# source names a table, the compiled-in table, added to <target>'s sources)
# and an XPG catalog built with gencat into ${KV_NLS_DIR}/C. Another target
# that includes the header adds a dependency on kv_msgs_<source name>.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KV_GENCAT gencat REQUIRED)

set(KV_GEN_INCLUDE_DIR ${CMAKE_BINARY_DIR}/gen/include)
set(KV_NLS_DIR ${CMAKE_BINARY_DIR}/nls/msg)
set(KV_MSGGEN ${PROJECT_SOURCE_DIR}/tools/msggen.py)
file(MAKE_DIRECTORY ${KV_GEN_INCLUDE_DIR} ${KV_NLS_DIR}/C)
if(NOT TARGET kv_catalogs)
  add_custom_target(kv_catalogs ALL)
endif()

function(kv_add_messages target)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${KV_MSGGEN} ${abs}
              --out-dir ${KV_GEN_INCLUDE_DIR} --catalog-dir ${CMAKE_BINARY_DIR}/gen/catsrc
              --print-outputs
      OUTPUT_VARIABLE outs RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "message source ${abs} is malformed")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${abs})
    set_property(GLOBAL APPEND PROPERTY KV_MESSAGE_SOURCES ${abs})
    # Which layer a generated header belongs to is its source's: the layer
    # check reads this list.
    list(GET outs 0 header)
    get_filename_component(srcdir ${abs} DIRECTORY)
    set_property(GLOBAL APPEND PROPERTY KV_MESSAGE_HEADERS "${header}\t${srcdir}")
    list(GET outs -1 catsrc)
    get_filename_component(catname ${catsrc} NAME_WE)
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${Python3_EXECUTABLE} ${KV_MSGGEN} ${abs}
              --out-dir ${KV_GEN_INCLUDE_DIR} --catalog-dir ${CMAKE_BINARY_DIR}/gen/catsrc
      DEPENDS ${abs} ${KV_MSGGEN}
      COMMENT "Generating messages from ${src}")
    # For targets outside <target> that include the generated header.
    get_filename_component(srcname ${src} NAME_WE)
    add_custom_target(kv_msgs_${srcname} DEPENDS ${outs})
    # The catalog is built once every source's part is known (several
    # sources may hold rows of one component).
    get_property(known GLOBAL PROPERTY KV_CATALOGS)
    if(NOT catname IN_LIST known)
      set_property(GLOBAL APPEND PROPERTY KV_CATALOGS ${catname})
    endif()
    set_property(GLOBAL APPEND PROPERTY KV_CATALOG_PARTS_${catname} ${catsrc})
    set_property(GLOBAL APPEND PROPERTY KV_CATALOG_GENERATORS_${catname} kv_msgs_${srcname})
    foreach(o IN LISTS outs)
      if(o MATCHES "\\.(cpp|h)$")
        target_sources(${target} PRIVATE ${o})
      endif()
    endforeach()
  endforeach()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${KV_GEN_INCLUDE_DIR}>)
endfunction()

# Builds each catalog from all its sources' parts; called once, after every
# directory has added its messages.
function(kv_build_catalogs)
  get_property(catalogs GLOBAL PROPERTY KV_CATALOGS)
  foreach(catname IN LISTS catalogs)
    get_property(parts GLOBAL PROPERTY KV_CATALOG_PARTS_${catname})
    get_property(generators GLOBAL PROPERTY KV_CATALOG_GENERATORS_${catname})
    set(catfile ${KV_NLS_DIR}/C/${catname}.cat)
    add_custom_command(
      OUTPUT ${catfile}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${catfile}
      COMMAND ${KV_GENCAT} ${catfile} ${parts}
      DEPENDS ${parts}
      COMMENT "Building catalog ${catname}.cat")
    add_custom_target(kv_cat_${catname} DEPENDS ${catfile})
    add_dependencies(kv_cat_${catname} ${generators})
    add_dependencies(kv_catalogs kv_cat_${catname})
  endforeach()
endfunction()
