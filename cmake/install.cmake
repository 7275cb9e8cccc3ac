# SPDX-License-Identifier: MIT
# Install rules: the shared library with its SONAME links, the public headers,
# mavo.pc, the CMake package (mavo::mavo), the player and its man page.
# Components: runtime (the library), dev (links, headers, pkg-config, CMake
# package), tools (the player and its manual).
include(CMakePackageConfigHelpers)

set(MAVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mavo)
set(MAVO_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS mavo EXPORT mavoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(FILES include/mavo/mavo.h include/mavo/backend.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mavo COMPONENT dev)

install(EXPORT mavoTargets NAMESPACE mavo:: FILE mavoTargets.cmake
  DESTINATION ${MAVO_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/mavoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/mavoConfig.cmake INSTALL_DESTINATION ${MAVO_CMAKE_DIR})
# The SONAME changes with the major version only.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/mavoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mavoConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/mavoConfigVersion.cmake
  DESTINATION ${MAVO_CMAKE_DIR} COMPONENT dev)

# mavo.pc names the prefix the files are installed under, which
# `cmake --install --prefix` may change after configuration: it is written at
# install time from the prefix in force then (never including DESTDIR).
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(MAVO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(MAVO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/mavo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/mavo.pc.in @ONLY)
install(CODE "
  file(READ \"${CMAKE_CURRENT_BINARY_DIR}/mavo.pc.in\" pc)
  string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
  file(WRITE \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/mavo.pc\" \"\${pc}\")
" COMPONENT dev)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/mavo.pc DESTINATION ${MAVO_PC_DIR}
  COMPONENT dev)

if(MAVO_TOOLS)
  install(TARGETS mavo_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # The build tree's run path (tools/CMakeLists.txt) is not CMake's, so CMake
  # does not strip it: the installed player finds the library where the
  # system's loader looks.
  install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:mavo_tool>\")"
    COMPONENT tools)
  # The manual carries the version of this build.
  configure_file(docs/mavo.1.in ${CMAKE_CURRENT_BINARY_DIR}/mavo.1 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mavo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()
