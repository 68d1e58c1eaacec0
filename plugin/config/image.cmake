# The plug-in's installation image, laid out as below the installation root:
# <build>/share/kvsarnik-image/opt/kvsarnik (both configuration templates,
# the start script, the programs, the glue modules under the names the
# configuration program looks for, the module libraries, the pages),
# /opt/kvwebrte/lib (the four authentication-mechanism libraries the
# configuration names), the empty state directories and the base runtime's
# start-up file. Tests copy it below a private installation root.
set(zkn_image ${CMAKE_BINARY_DIR}/share/kvsarnik-image)
set(zkn_image_programs kvsarnikd kvsarnikmgrd kvzkn-info kvzkn-version kvzkncfg zkn_apache_ls)
set(zkn_image_mechanisms libreqauthn libtlsauthn libtokenmint libtokenredeem)
get_property(zkn_image_modules GLOBAL PROPERTY ZKN_MODULE_LIBRARIES)
# The tests' own modules stay in the build tree.
list(FILTER zkn_image_modules EXCLUDE REGEX "^zkntest")
set(zkn_image_commands)
foreach(program IN LISTS zkn_image_programs)
  list(APPEND zkn_image_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${program}>
       ${zkn_image}/opt/kvsarnik/bin/)
endforeach()
foreach(mechanism IN LISTS zkn_image_mechanisms)
  list(APPEND zkn_image_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${mechanism}>
       ${zkn_image}/opt/kvwebrte/lib/)
endforeach()
foreach(module IN LISTS zkn_image_modules ITEMS kvzkn_admin_svc)
  list(APPEND zkn_image_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${module}>
       ${zkn_image}/opt/kvsarnik/lib/)
endforeach()
# Apache 2.4 runs the build of the 2.0 glue; the 2.2 name is the same build.
if(TARGET libkvzkn-apache20)
  list(APPEND zkn_image_commands
       COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:libkvzkn-apache20>
               ${zkn_image}/opt/kvsarnik/plugin/lib/libkvzkn-apache20.so
       COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:libkvzkn-apache20>
               ${zkn_image}/opt/kvsarnik/plugin/lib/libkvzkn-apache22.so
       COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:libkvzkn-vqn20>
               ${zkn_image}/opt/kvsarnik/plugin/lib/libkvzkn-vqn20.so)
endif()
set(zkn_image_depends ${zkn_image_programs} ${zkn_image_mechanisms} ${zkn_image_modules} kvzkn_admin_svc
    kv_kvsarnik_template)
if(TARGET libkvzkn-apache20)
  list(APPEND zkn_image_depends libkvzkn-apache20 libkvzkn-vqn20)
endif()
file(GLOB_RECURSE zkn_image_pages CONFIGURE_DEPENDS ${ZKN_PLUGIN_DIR}/proxy/rh/pages/html/*)
add_custom_command(
  OUTPUT ${zkn_image}/.stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zkn_image}/opt/kvsarnik/etc ${zkn_image}/opt/kvsarnik/bin
          ${zkn_image}/opt/kvsarnik/sbin ${zkn_image}/opt/kvsarnik/lib ${zkn_image}/opt/kvsarnik/plugin/lib
          ${zkn_image}/opt/kvsarnik/nls/html ${zkn_image}/opt/kvwebrte/lib ${zkn_image}/var/kvsarnik/log
          ${zkn_image}/var/kvsarnik/db ${zkn_image}/var/kvsarnik/keytab ${zkn_image}/var/kvsarnik/sm
          ${zkn_image}/opt/Quellmark/etc
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/etc/kvsarnik.conf.template
          ${zkn_image}/opt/kvsarnik/etc/kvsarnik.conf.template
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/etc/kvsarnikmgr.conf
          ${zkn_image}/opt/kvsarnik/etc/kvsarnikmgr.conf.template
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZKN_PLUGIN_DIR}/proxy/daemon/scripts/kvsarnik_start
          ${zkn_image}/opt/kvsarnik/sbin/kvsarnik_start
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${ZKN_PLUGIN_DIR}/proxy/rh/pages/html ${zkn_image}/opt/kvsarnik/nls/html
  COMMAND ${CMAKE_COMMAND} -E touch ${zkn_image}/opt/Quellmark/etc/startup
  ${zkn_image_commands}
  COMMAND ${CMAKE_COMMAND} -E touch ${zkn_image}/.stamp
  DEPENDS ${zkn_image_depends} ${zkn_image_pages} ${ZKN_PLUGIN_DIR}/proxy/daemon/scripts/kvsarnik_start
          ${PROJECT_SOURCE_DIR}/etc/kvsarnikmgr.conf ${CMAKE_BINARY_DIR}/etc/kvsarnik.conf.template
  COMMENT "Laying out the plug-in's installation image"
  VERBATIM)
add_custom_target(kvsarnik_install_image ALL DEPENDS ${zkn_image}/.stamp)

# kvzkncfg's tests take the image (and, for Apache, the glue's test support).
if(KV_BUILD_TESTS)
  include(${ZKN_PLUGIN_DIR}/config/tests/CMakeLists.txt)
endif()
