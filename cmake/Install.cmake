# cmake --install: the install tree has the shape of the build tree (Scenira.cmake), so that the
# installed programs find their layers, bundle, exporter, frame tool and plug-ins relative to
# themselves exactly as they do in the build:
#   <prefix>/bin/Scenira, <prefix>/lib/scenira/libscenira_*.so, <prefix>/lib/scenira/Resources/...,
#   <prefix>/lib/scenira/Resources/Reelbinder/..., <prefix>/lib/scenira/PlugIns/<Name>.plugin/
# and the desktop's entries beside them (desktop/, in GNUInstallDirs' data folder): the
# application's .desktop file, the MIME type of its documents and its icon in the hicolor theme.
#
# Every program and library the build lays out is installed where it lies in the build tree
# (tests and benchmarks, built into tests/ and bench/, are not); the bundle's other files
# (resources, strings tables, templates, plug-in descriptions) are copied as the build made them.
# The private libraries lie in lib/scenira only: each installed program, library and plug-in
# finds them through a run path relative to itself ($ORIGIN), set here from where it lies.

# The targets of a folder and of every folder below it.
function(scenira_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    scenira_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(scenira_install_layout)
  scenira_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(bundle_programs)
  set(installed)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(out ${target} RUNTIME_OUTPUT_DIRECTORY)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(out ${target} LIBRARY_OUTPUT_DIRECTORY)
    else()
      continue()
    endif()
    if(NOT out)
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${out})
    if(rel MATCHES "^(tests|bench|fuzz)(/|$)" OR rel MATCHES "^\\.\\.")
      continue()
    endif()
    file(RELATIVE_PATH to_private /${rel} /${SCENIRA_PRIVATE_DIR})
    string(REGEX REPLACE "/$" "" to_private "${to_private}")
    if(to_private STREQUAL "")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    else()
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_private}")
    endif()
    install(TARGETS ${target} RUNTIME DESTINATION ${rel} LIBRARY DESTINATION ${rel})
    list(APPEND installed ${target})
    if(rel MATCHES "^${SCENIRA_PRIVATE_DIR}(/|$)")
      get_target_property(name ${target} OUTPUT_NAME)
      if(NOT name)
        set(name ${target})
      endif()
      get_target_property(prefix ${target} PREFIX)
      get_target_property(suffix ${target} SUFFIX)
      if(NOT prefix OR prefix STREQUAL "prefix-NOTFOUND")
        set(prefix "")
      endif()
      if(NOT suffix OR suffix STREQUAL "suffix-NOTFOUND")
        set(suffix "")
      endif()
      string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" escaped "${out}/${prefix}${name}${suffix}")
      list(APPEND bundle_programs "^${escaped}$")
    endif()
  endforeach()
  # The bundle's files, without the programs that install(TARGETS) put there with their
  # install-time paths.
  set(excludes)
  foreach(regex ${bundle_programs})
    list(APPEND excludes REGEX "${regex}" EXCLUDE)
  endforeach()
  install(DIRECTORY ${SCENIRA_BUNDLE_DIR}/ DESTINATION ${SCENIRA_PRIVATE_DIR} USE_SOURCE_PERMISSIONS ${excludes})
  # The install test installs the whole build: everything it installs is built first.
  if(TARGET test_install)
    add_dependencies(test_install ${installed})
  endif()

  # The desktop's entries. The .desktop file names the installed program by its absolute path,
  # which is known only when installing (cmake --install --prefix).
  set(desktop ${CMAKE_SOURCE_DIR}/desktop)
  install(CODE "
    set(exec \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Scenira\")
    set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/org.scenira.Scenira.desktop\")
    message(STATUS \"Installing: \${entry}\")
    configure_file(\"${desktop}/org.scenira.Scenira.desktop.in\" \"\${entry}\" @ONLY)
  ")
  install(FILES ${desktop}/org.scenira.Scenira.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  install(FILES ${desktop}/icons/org.scenira.Scenira.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${desktop}/icons/48/org.scenira.Scenira.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
  install(FILES ${desktop}/icons/256/org.scenira.Scenira.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
endfunction()

scenira_install_layout()
