# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# Runs at install time: writes quorvex.pc from its template with the run path that this
# installation needs (none where the library lands in a folder the system searches anyway) and
# installs it beside the library.
if(IS_ABSOLUTE "${QUORVEX_PC_INSTALL_LIBDIR}")
  set(_libdir "${QUORVEX_PC_INSTALL_LIBDIR}")
else()
  set(_libdir "${CMAKE_INSTALL_PREFIX}/${QUORVEX_PC_INSTALL_LIBDIR}")
endif()
list(FIND QUORVEX_SYSTEM_LIBDIRS "${_libdir}" _system)  # an install script has no IN_LIST
if(QUORVEX_PC_ELF AND _system EQUAL -1)
  set(QUORVEX_PC_RPATH " -Wl,-rpath,\${libdir}")
else()
  set(QUORVEX_PC_RPATH "")
endif()
# Written beside the build under a name of this installation's own, as the gate's unit is.
string(MD5 _install "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
get_filename_component(_work "${QUORVEX_PC_TEMPLATE}" DIRECTORY)
set(_pc "${_work}/quorvex-${_install}.pc")
configure_file("${QUORVEX_PC_TEMPLATE}" "${_pc}" @ONLY)
file(INSTALL "${_pc}" DESTINATION "${_libdir}/pkgconfig" RENAME quorvex.pc)
file(REMOVE "${_pc}")
