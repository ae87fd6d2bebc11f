# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Runs at install time: writes the gate's unit with the paths of this installation and puts the
# configuration file in place unless the operator has one already.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
# The prefix /usr keeps its configuration in /etc, as GNUInstallDirs has it.
if(_prefix STREQUAL "/usr")
  set(_etc "/etc")
else()
  set(_etc "${_prefix}/etc")
endif()
# The unit where it was asked for; else, installed into /usr, where systemd keeps the units of
# installed software; else under the prefix.
if(IS_ABSOLUTE "${QUORVEX_SYSTEMD_UNIT_DIR}")
  set(_units "${QUORVEX_SYSTEMD_UNIT_DIR}")
elseif(QUORVEX_SYSTEMD_UNIT_DIR)
  set(_units "${_prefix}/${QUORVEX_SYSTEMD_UNIT_DIR}")
elseif(_prefix STREQUAL "/usr" AND IS_ABSOLUTE "${QUORVEX_SYSTEMD_SYSTEM_UNIT_DIR}")
  set(_units "${QUORVEX_SYSTEMD_SYSTEM_UNIT_DIR}")
else()
  set(_units "${_prefix}/lib/systemd/system")
endif()
set(QUORVEX_ED2K "${_prefix}/${QUORVEX_BINDIR}/quorvex-ed2k")
set(QUORVEX_GATE_FIREWALL "${_prefix}/${QUORVEX_LIBEXECDIR}/quorvex/quorvex-gate-firewall")
set(QUORVEX_GATE_CONFIG "${_etc}/quorvex/gate.conf")
# Written beside the build under a name of this installation's own, so that installs of one build
# into several prefixes at once do not write each other's unit.
string(MD5 _install "$ENV{DESTDIR}${_prefix}")
set(_unit "${QUORVEX_DEPLOY_WORK}/quorvex-gate-${_install}.service")
configure_file("${QUORVEX_DEPLOY_SOURCE}/quorvex-gate.service.in" "${_unit}" @ONLY)
file(INSTALL "${_unit}" DESTINATION "${_units}" RENAME quorvex-gate.service)
file(REMOVE "${_unit}")
if(EXISTS "$ENV{DESTDIR}${QUORVEX_GATE_CONFIG}")
  message(STATUS "Kept: $ENV{DESTDIR}${QUORVEX_GATE_CONFIG}")
else()
  file(INSTALL "${QUORVEX_DEPLOY_SOURCE}/gate.conf" DESTINATION "${_etc}/quorvex" FILE_PERMISSIONS OWNER_READ
       OWNER_WRITE GROUP_READ WORLD_READ)
endif()
