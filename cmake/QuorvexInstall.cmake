# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Installation: the public header, the shared library (with its SONAME and version), a CMake
# package giving Quorvex::quorvex, a pkg-config file and the command quorvex-check with its man
# page and bash completion.
#
#   find_package(Quorvex 1 CONFIG REQUIRED)
#   target_link_libraries(host PRIVATE Quorvex::quorvex)
#
#   c++ -std=c++20 host.cpp $(pkg-config --cflags --libs quorvex)
include(CMakePackageConfigHelpers)

# Every installed file is in one of these components, and each component is one Debian package
# (debian/rules installs them one by one):
#   runtime      the shared library                                   libquorvex1
#   development  the headers, the CMake package, the pkg-config file  libquorvex-dev
#   tools        quorvex-check and quorvex-ed2k, man pages, completion quorvex-tools
#   gate         the gate's unit, configuration and firewall          quorvex-gate
set(QUORVEX_INSTALL_COMPONENTS runtime development tools gate)

set(QUORVEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvex CACHE STRING
    "Where the CMake package files go, relative to the prefix")

install(TARGETS quorvex EXPORT QuorvexTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT QuorvexTargets
  NAMESPACE Quorvex::
  DESTINATION ${QUORVEX_INSTALL_CMAKEDIR}
  COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvexConfig.cmake
  INSTALL_DESTINATION ${QUORVEX_INSTALL_CMAKEDIR})
# Same major version: the major number is the SONAME, so within it the exports only grow.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvexConfig.cmake ${PROJECT_BINARY_DIR}/QuorvexConfigVersion.cmake
  DESTINATION ${QUORVEX_INSTALL_CMAKEDIR}
  COMPONENT development)

# The pkg-config file finds its prefix from its own place, so the installed tree can be moved
# (and installed with --prefix or DESTDIR) without rewriting it.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QUORVEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QUORVEX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _quorvex_pc_up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" _quorvex_pc_up "${_quorvex_pc_up}")
  set(QUORVEX_PC_PREFIX "\${pcfiledir}/${_quorvex_pc_up}")
  set(QUORVEX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QUORVEX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QUORVEX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# A host built with the flags runs where the library was installed, without LD_LIBRARY_PATH or
# ldconfig: the library's folder is the host's run path on ELF platforms, unless it is one the
# linker and the loader search anyway (an install into /usr, as the Debian packages make), where a
# run path would only stand before the system's own search. Which it is, is known once the prefix
# is: the run path is written into the file at install time.
set(QUORVEX_PC_RPATH "@QUORVEX_PC_RPATH@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvex.pc.in ${PROJECT_BINARY_DIR}/quorvex.pc.in @ONLY)
if(WIN32 OR APPLE)
  set(_quorvex_pc_elf OFF)
else()
  set(_quorvex_pc_elf ON)
endif()
install(CODE "
  set(QUORVEX_PC_TEMPLATE \"${PROJECT_BINARY_DIR}/quorvex.pc.in\")
  set(QUORVEX_PC_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(QUORVEX_PC_ELF ${_quorvex_pc_elf})
  set(QUORVEX_SYSTEM_LIBDIRS \"${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/InstallPkgConfig.cmake\")"
  COMPONENT development)

# The ban journal, for hosts that keep their bans in the gate's file: a static library, its
# headers under quorvex-bans/ (as the library's own sources include them) and quorvex-bans.pc.
#
#   c++ -std=c++20 host.cpp $(pkg-config --cflags --libs --static quorvex-bans)
if(TARGET quorvex_bans)
  install(TARGETS quorvex_bans ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  set(gate ${PROJECT_SOURCE_DIR}/ed2k/gate)
  install(FILES ${gate}/ban_store.h ${gate}/ban_table.h ${gate}/ban_journal.h ${gate}/ban_keeper.h ${gate}/peer_key.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvex-bans/gate COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/ed2k/protocol/failure.h ${PROJECT_SOURCE_DIR}/ed2k/protocol/user_hash.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvex-bans/protocol COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/ed2k/posix/worker.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvex-bans/posix COMPONENT development)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvex-bans.pc.in ${PROJECT_BINARY_DIR}/quorvex-bans.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/quorvex-bans.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endif()

set(QUORVEX_INSTALLS_COMMAND OFF)
if(TARGET quorvex-check)
  install(TARGETS quorvex-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  set(QUORVEX_INSTALLS_COMMAND ON)
  if(TARGET quorvex-check-man)
    install(FILES ${PROJECT_BINARY_DIR}/cli/quorvex-check.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
  if(NOT WIN32)
    # Where bash-completion looks for the completion of a command it is asked about.
    install(FILES ${PROJECT_SOURCE_DIR}/cli/quorvex-check.bash-completion
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvex-check COMPONENT tools)
  endif()
endif()

# Installs into a temporary prefix and builds the example host against it, once through
# find_package and once through pkg-config, then runs both. A sanitized library cannot be loaded
# by an ordinary host, so sanitized builds leave this to the normal one.
if(QUORVEX_TESTS AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT QUORVEX_SANITIZE)
  find_program(QUORVEX_PKG_CONFIG NAMES pkg-config pkgconf)
  add_test(NAME install_and_consume
    COMMAND ${CMAKE_COMMAND}
            -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test
            -DCONFIG=$<CONFIG>
            -DGENERATOR=${CMAKE_GENERATOR}
            -DCXX=${CMAKE_CXX_COMPILER}
            -DPKG_CONFIG=${QUORVEX_PKG_CONFIG}
            -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -DSOVERSION=${PROJECT_VERSION_MAJOR}
            -DVERSION=${PROJECT_VERSION}
            -DRULE_SET=${QUORVEX_RULE_SET}
            -DWITH_COMMAND=${QUORVEX_INSTALLS_COMMAND}
            -DWITH_MAN_PAGE=$<TARGET_EXISTS:quorvex-check-man>
            -DMANDIR=${CMAKE_INSTALL_MANDIR}
            -DDATADIR=${CMAKE_INSTALL_DATADIR}
            "-DCOMPONENTS=${QUORVEX_INSTALL_COMPONENTS}"
            -P ${CMAKE_CURRENT_LIST_DIR}/CheckInstall.cmake)
  set_tests_properties(install_and_consume PROPERTIES TIMEOUT 300)
endif()
