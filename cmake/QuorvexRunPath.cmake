# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# Where installed programs and hosts look for the installed library. Installed into a folder of
# its own (a prefix of the user's, /usr/local), the library is found through a run path; in a
# folder that the dynamic linker searches anyway (a system install, as the Debian packages make),
# a run path would only stand in the way of the system's own search, and none is set.
if(APPLE OR WIN32 OR "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set(QUORVEX_INSTALL_NEEDS_RPATH OFF)
else()
  set(QUORVEX_INSTALL_NEEDS_RPATH ON)
endif()

# An installed program finds the library relative to its own folder, so the installed tree can
# move (cmake --install --prefix, DESTDIR).
function(quorvex_install_rpath target)
  if(QUORVEX_INSTALL_NEEDS_RPATH)
    file(RELATIVE_PATH lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${lib_from_bin}")
  endif()
endfunction()
