# Installation ("cmake --install"): both products below their installation
# directories, /opt/kvweb (vortaned, its configuration program and tools,
# templates, pages, catalogs) and /opt/kvsarnik (kvsarnikd, its process
# manager and tools, the Apache modules, the daemon's modules and pages),
# and the systemd units, all below the install prefix: "/" by default (the
# KV_INSTALL_ROOT cache entry when set), another root with --prefix, and
# DESTDIR as usual on top. Programs find their libraries beside them
# ($ORIGIN/../lib), so an installation below any root runs as it lies.

# CMake's own default (/usr/local) is no root of these products' trees.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(CMAKE_INSTALL_PREFIX "${KV_INSTALL_ROOT}/" CACHE PATH "Root below which /opt/kvweb and /opt/kvsarnik are installed"
      FORCE)
endif()

set(kv_web_dir opt/kvweb)
set(kv_sarnik_dir opt/kvsarnik)

# The shared libraries a target needs of this project, through static
# libraries and interface links as well.
function(kv_shared_closure out)
  set(seen)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(l IN LISTS links)
      # $<LINK_ONLY:x> is what static libraries record of their own links.
      if(l MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(l ${CMAKE_MATCH_1})
      endif()
      if(TARGET ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(shared)
  foreach(t IN LISTS seen)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" AND NOT t IN_LIST ARGN)
      list(APPEND shared ${t})
    endif()
  endforeach()
  set(${out} ${shared} PARENT_SCOPE)
endfunction()

# Targets of one product: programs to bin, the rest (and the shared
# libraries they need) to lib.
function(kv_install_product dir)
  cmake_parse_arguments(P "" "" "PROGRAMS;LIBRARIES" ${ARGN})
  # Targets this configuration leaves out (no apxs: no Apache modules) are
  # not installed.
  set(programs ${P_PROGRAMS})
  set(libraries ${P_LIBRARIES})
  foreach(list_name programs libraries)
    set(present)
    foreach(t IN LISTS ${list_name})
      if(TARGET ${t})
        list(APPEND present ${t})
      endif()
    endforeach()
    set(${list_name} ${present})
  endforeach()
  kv_shared_closure(needed ${programs} ${libraries})
  list(APPEND libraries ${needed})
  list(REMOVE_DUPLICATES libraries)
  set_target_properties(${programs} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  set_target_properties(${libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${programs} RUNTIME DESTINATION ${dir}/bin)
  install(TARGETS ${libraries} LIBRARY DESTINATION ${dir}/lib RUNTIME DESTINATION ${dir}/lib)
endfunction()

kv_install_product(${kv_web_dir}
  PROGRAMS vortaned dvwebcfg vortaned-secret xdomkeygen policyctl vaultctl kvacectl kvkeydb ruvokeyfile pwchange
           pwupdate
  LIBRARIES libkxadmin libpasscodeauth ruvoauthn libtokenmint libtokenredeem)

set(kv_sarnik_modules)
get_property(kv_all_plugin_targets DIRECTORY ${PROJECT_SOURCE_DIR}/plugin PROPERTY BUILDSYSTEM_TARGETS)
foreach(t IN LISTS kv_all_plugin_targets)
  if(t MATCHES "^libkvzkn-.*-module$")
    list(APPEND kv_sarnik_modules ${t})
  endif()
endforeach()
kv_install_product(${kv_sarnik_dir}
  PROGRAMS kvsarnikd kvsarnikmgrd kvzkn-info kvzkn-version
  LIBRARIES libkvzkn-apache20 libkvzkn-vqn20 kvzkn_admin_svc ${kv_sarnik_modules})

# vortaned's installation tree as the build lays it out for dvwebcfg: the
# configuration template with its MIME table, the list, routing and page
# templates, the start script. (No vortaned-default.conf: dvwebcfg takes
# every etc/vortaned-NAME.conf for one of its instances.)
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/kvweb-image/opt/kvweb/ DESTINATION ${kv_web_dir}
        PATTERN ".stamp" EXCLUDE PATTERN "bin/kvweb_start" EXCLUDE)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/proxy-server/daemon/scripts/kvweb_start DESTINATION ${kv_web_dir}/bin)
# kvsarnikd's example configuration, its manager's, its pages.
install(FILES ${PROJECT_SOURCE_DIR}/etc/kvsarnik.conf ${PROJECT_SOURCE_DIR}/etc/kvsarnikmgr.conf
              ${PROJECT_SOURCE_DIR}/etc/kvsarnik-httpd.conf
        DESTINATION ${kv_sarnik_dir}/etc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/plugin/proxy/rh/pages/html/ DESTINATION ${kv_sarnik_dir}/nls/html)
# The message catalogs, for both products.
foreach(dir IN ITEMS ${kv_web_dir} ${kv_sarnik_dir})
  install(DIRECTORY ${CMAKE_BINARY_DIR}/nls/msg/ DESTINATION ${dir}/nls/msg)
endforeach()

# The service units, written at installation time for the root installed
# to: the programs' paths, and KV_INSTALL_ROOT for a root other than "/".
install(CODE "
  set(kv_root \"\${CMAKE_INSTALL_PREFIX}\")
  string(REGEX REPLACE \"/+$\" \"\" kv_root \"\${kv_root}\")
  set(KV_ROOT_ENVIRONMENT \"\")
  if(NOT kv_root STREQUAL \"\")
    set(KV_ROOT_ENVIRONMENT \"Environment=KV_INSTALL_ROOT=\${kv_root}\")
  endif()
  set(KV_ROOT \"\${kv_root}\")
  foreach(unit vortaned@.service kvsarnikmgrd.service)
    configure_file(\"${PROJECT_SOURCE_DIR}/etc/systemd/\${unit}.in\"
                   \"\$ENV{DESTDIR}\${kv_root}/lib/systemd/system/\${unit}\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${kv_root}/lib/systemd/system/\${unit}\")
  endforeach()
")
