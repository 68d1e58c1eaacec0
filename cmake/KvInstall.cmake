# Installation ("cmake --install"): both products below their installation
# directories, /opt/kvweb (vortaned, its configuration program and tools,
# templates, pages, catalogs), /opt/kvsarnik (kvsarnikd, its process
# manager, its configuration program kvzkncfg with the templates it
# completes and the start script it registers, the Apache modules and the
# document tree's listing program where kvzkncfg names them, the daemon's
# modules and pages), /opt/kvwebrte/lib
# (the authentication mechanisms kvsarnik.conf names), /opt/kvqlv (the
# session-server tools) with the directories they write to, and the
# systemd units, all below the install prefix: "/" by default (the
# KV_INSTALL_ROOT cache entry when set), another root with --prefix, and
# DESTDIR as usual on top. Programs find their libraries beside them
# ($ORIGIN/../lib), so an installation below any root runs as it lies.
# "cmake --install --strip" strips every program and library.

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

# Only the targets this configuration builds (no apxs: no Apache modules).
function(kv_present_targets out)
  set(present)
  foreach(t IN LISTS ARGN)
    if(TARGET ${t})
      list(APPEND present ${t})
    endif()
  endforeach()
  set(${out} ${present} PARENT_SCOPE)
endfunction()

# Targets of one product: programs to bin, the rest (and the shared
# libraries they need) to lib.
function(kv_install_product dir)
  cmake_parse_arguments(P "" "" "PROGRAMS;LIBRARIES" ${ARGN})
  kv_present_targets(programs ${P_PROGRAMS})
  kv_present_targets(libraries ${P_LIBRARIES})
  kv_shared_closure(needed ${programs} ${libraries})
  list(APPEND libraries ${needed})
  list(REMOVE_DUPLICATES libraries)
  if(programs)
    set_target_properties(${programs} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
    install(TARGETS ${programs} RUNTIME DESTINATION ${dir}/bin)
  endif()
  set_target_properties(${libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${libraries} LIBRARY DESTINATION ${dir}/lib RUNTIME DESTINATION ${dir}/lib)
endfunction()

# Libraries that are loaded from a directory of their own (the path a
# configuration names) but need a product's shared libraries: installed
# there, finding the rest in the product's lib directory.
function(kv_install_beside dir destination)
  kv_present_targets(libraries ${ARGN})
  if(NOT libraries)
    return()
  endif()
  kv_shared_closure(needed ${libraries})
  file(RELATIVE_PATH up /${destination} /${dir}/lib)
  set_target_properties(${libraries} PROPERTIES INSTALL_RPATH "$ORIGIN:$ORIGIN/${up}")
  install(TARGETS ${libraries} LIBRARY DESTINATION ${destination})
  if(needed)
    set_target_properties(${needed} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${needed} LIBRARY DESTINATION ${dir}/lib)
  endif()
endfunction()

# vortaned's mechanisms and services, which its configuration names by
# path below /opt/kvweb/lib ("<path>/libswitchauthn.so" ...), and the
# identity mapping a site that maps nobody takes as its libplox-lcp.so.
kv_install_product(${kv_web_dir}
  PROGRAMS vortaned dvwebcfg vortaned-secret xdomkeygen policyctl vaultctl kvacectl kvkeydb ruvokeyfile pwchange
           pwupdate
  LIBRARIES libkxadmin libpasscodeauth ruvoauthn libtokenmint libtokenredeem libreqauthn libtlsauthn libcertmapper
            libswitchauthn libxeaimod libfocookieauthn libpwstrength libauthnconv libdvwcredpolsvc libplox-stub
            dvwebqlv-admin-svc)

# The session-server administration plug-in vortaned loads by the name
# "dvqlv_admsvc": the link beside it, as in the build's lib directory.
if(TARGET dvwebqlv-admin-svc)
  install(CODE "file(CREATE_LINK libdvwebqlv-admin-svc.so
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${kv_web_dir}/lib/libdvqlv_admsvc.so\" SYMBOLIC)")
endif()

get_property(kv_sarnik_modules GLOBAL PROPERTY ZKN_MODULE_LIBRARIES)
# The tests' own modules stay in the build tree.
list(FILTER kv_sarnik_modules EXCLUDE REGEX "^zkntest")
kv_install_product(${kv_sarnik_dir}
  PROGRAMS kvsarnikd kvsarnikmgrd kvzkn-info kvzkn-version kvzkncfg zkn_apache_ls
  LIBRARIES kvzkn_admin_svc ${kv_sarnik_modules})
# The web server's modules where kvzkncfg's load line names them; Apache
# 2.2 and 2.4 run the 2.0 build, under the 2.2 name too.
kv_install_beside(${kv_sarnik_dir} ${kv_sarnik_dir}/plugin/lib libkvzkn-apache20 libkvzkn-vqn20)
if(TARGET libkvzkn-apache20)
  install(CODE "file(CREATE_LINK libkvzkn-apache20.so
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${kv_sarnik_dir}/plugin/lib/libkvzkn-apache22.so\" SYMBOLIC)")
endif()
# The authentication mechanisms the configuration names below the web
# runtime's directory.
kv_install_beside(${kv_sarnik_dir} opt/kvwebrte/lib libreqauthn libtlsauthn libtokenmint libtokenredeem)

# The session-server tools, and the directories they read their
# configuration from and log to.
kv_install_product(opt/kvqlv PROGRAMS kvqlvadmin kvqlvclicfg)
install(DIRECTORY DESTINATION opt/kvqlv/etc)
install(DIRECTORY DESTINATION var/kvqlv/log)

# vortaned's installation tree as the build lays it out for dvwebcfg: the
# configuration template with its MIME table, the list, routing and page
# templates, the start script. (No vortaned-default.conf: dvwebcfg takes
# every etc/vortaned-NAME.conf for one of its instances.)
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/kvweb-image/opt/kvweb/ DESTINATION ${kv_web_dir}
        PATTERN ".stamp" EXCLUDE PATTERN "bin/kvweb_start" EXCLUDE)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/proxy-server/daemon/scripts/kvweb_start DESTINATION ${kv_web_dir}/bin)
# What kvzkncfg completes on a first configuration (no kvsarnik.conf: its
# presence is what makes a run a reconfiguration), its start script, the
# directories it writes to, and the Apache fragment for a configuration by
# hand; kvsarnikd's pages.
install(FILES ${CMAKE_BINARY_DIR}/etc/kvsarnik.conf.template ${PROJECT_SOURCE_DIR}/etc/kvsarnik-httpd.conf
        DESTINATION ${kv_sarnik_dir}/etc)
install(FILES ${PROJECT_SOURCE_DIR}/etc/kvsarnikmgr.conf DESTINATION ${kv_sarnik_dir}/etc
        RENAME kvsarnikmgr.conf.template)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/plugin/proxy/daemon/scripts/kvsarnik_start DESTINATION ${kv_sarnik_dir}/sbin)
foreach(state IN ITEMS log db keytab sm)
  install(DIRECTORY DESTINATION var/kvsarnik/${state})
endforeach()
# The daemon writes there as its account ("kvsarnik"): its audit file, logs,
# policy database link, key files and state. Installed by root on the
# machine itself (no DESTDIR) where the account exists, the directories are
# given to it (never through a link: chown -h); otherwise they stay the
# installer's, and it is said.
install(CODE [==[
  set(kv_state "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/var/kvsarnik")
  execute_process(COMMAND id -u OUTPUT_VARIABLE kv_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND id -u kvsarnik RESULT_VARIABLE kv_no_account OUTPUT_QUIET ERROR_QUIET)
  if(kv_uid STREQUAL "0" AND NOT kv_no_account AND "$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND chown -h kvsarnik:kvsarnik "${kv_state}" "${kv_state}/log" "${kv_state}/db"
                            "${kv_state}/keytab" "${kv_state}/sm" RESULT_VARIABLE kv_chown_failed)
    if(kv_chown_failed)
      message(WARNING "${kv_state} could not be given to the account kvsarnik: give it before kvzkncfg runs")
    else()
      message(STATUS "Given to kvsarnik: ${kv_state} (log, db, keytab, sm)")
    endif()
  else()
    message(STATUS "${kv_state} stays the installer's: as root, give it to the account kvsarnik (chown -R kvsarnik:kvsarnik) before kvzkncfg runs")
  endif()
]==])
install(DIRECTORY ${PROJECT_SOURCE_DIR}/plugin/proxy/rh/pages/html/ DESTINATION ${kv_sarnik_dir}/nls/html)
# The base runtime's start-up file, where kvzkncfg adds the start script:
# made empty when missing, never replaced (it lists other services too).
install(CODE "
  set(kv_startup \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/opt/Quellmark/etc/startup\")
  if(NOT EXISTS \"\${kv_startup}\")
    get_filename_component(kv_startup_dir \"\${kv_startup}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${kv_startup_dir}\")
    file(TOUCH \"\${kv_startup}\")
  endif()
")
# The message catalogs, for both products.
foreach(dir IN ITEMS ${kv_web_dir} ${kv_sarnik_dir} opt/kvqlv)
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
