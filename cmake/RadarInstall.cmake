# Install layout: the libraries, their headers, the CMake package (radio_radar::radio_radar,
# radio_radar::binder_ndk), pkg-config files, and the programs that are installed with them.
# Every path inside the installed tree is relative to it, so the tree works from any prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

foreach(dir CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
  if(RADAR_INSTALL AND IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the prefix, so that the installed tree "
      "works from any prefix: ${${dir}}")
  endif()
endforeach()
set(RADAR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/radio_radar)
set(RADAR_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# `to`, relative to `from`; both are install directories, relative to the prefix.
function(radar_relative_dir out from to)
  file(RELATIVE_PATH rel /prefix/${from} /prefix/${to})
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel .)
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# Installs programs next to the libraries: radar_install_programs(<target>...). A program
# built in this tree and meant for users calls this from its own CMakeLists.
function(radar_install_programs)
  radar_relative_dir(libdir_from_bindir ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "$ORIGIN/${libdir_from_bindir}")
  if(RADAR_INSTALL)
    install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# The libraries, their headers and the files that let other builds find them.
function(radar_install_package)
  if(NOT RADAR_INSTALL)
    return()
  endif()
  install(TARGETS binder_ndk radio_radar EXPORT radio_radarTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ ${PROJECT_SOURCE_DIR}/platform/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

  install(EXPORT radio_radarTargets NAMESPACE radio_radar:: DESTINATION ${RADAR_PACKAGE_DIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/radio_radarConfig.cmake.in
    ${PROJECT_BINARY_DIR}/radio_radarConfig.cmake INSTALL_DESTINATION ${RADAR_PACKAGE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/radio_radarConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/radio_radarConfig.cmake
    ${PROJECT_BINARY_DIR}/radio_radarConfigVersion.cmake DESTINATION ${RADAR_PACKAGE_DIR})

  # The .pc files find the prefix from where they lie (${pcfiledir}).
  radar_relative_dir(PC_PREFIX_FROM_PCDIR ${RADAR_PKGCONFIG_DIR} .)
  foreach(module binder_ndk radio_radar)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${module}.pc.in
      ${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${module}.pc DESTINATION ${RADAR_PKGCONFIG_DIR})
  endforeach()
endfunction()
