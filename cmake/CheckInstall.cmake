# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix, checks what lands there, builds the example host
# against it through find_package and through pkg-config, and runs both hosts and the
# installed command. Run with cmake -P; the caller passes BUILD_DIR, SOURCE_DIR, WORK_DIR,
# CONFIG, GENERATOR, CXX, PKG_CONFIG, LIBDIR, SOVERSION, VERSION, RULE_SET, WITH_COMMAND,
# WITH_MAN_PAGE, MANDIR, DATADIR and COMPONENTS.
cmake_minimum_required(VERSION 3.25)

function(run)
  cmake_parse_arguments(RUN "" "OUTPUT;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  if(NOT RUN_WORKING_DIRECTORY)
    set(RUN_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  execute_process(COMMAND ${RUN_COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  WORKING_DIRECTORY ${RUN_WORKING_DIRECTORY})
  if(NOT status EQUAL 0)
    list(JOIN RUN_COMMAND " " shown)
    message(FATAL_ERROR "failed (${status}): ${shown}\n${out}\n${err}")
  endif()
  if(RUN_OUTPUT)
    set(${RUN_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_file path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

# The components, each installed alone, make up the whole installation between them, each file in
# one: a file of no component would be left out of every package.
function(installed_files folder out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/*)
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
installed_files(${prefix} whole)
set(by_component "")
foreach(component IN LISTS COMPONENTS ITEMS Unspecified)
  set(part ${WORK_DIR}/component-${component})
  run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${part} --config ${CONFIG} --component ${component})
  installed_files(${part} files)
  if(component STREQUAL "Unspecified" AND files)
    message(FATAL_ERROR "installed with no component, so in no package: ${files}")
  endif()
  foreach(file IN LISTS files)
    if(file IN_LIST by_component)
      message(FATAL_ERROR "installed by two components: ${file}")
    endif()
  endforeach()
  list(APPEND by_component ${files})
endforeach()
list(SORT by_component)
if(NOT by_component STREQUAL whole)
  message(FATAL_ERROR "the components install ${by_component}\nthe whole installation is ${whole}")
endif()

set(libdir ${prefix}/${LIBDIR})
expect_file(${prefix}/include/quorvex.h)
expect_file(${prefix}/include/quorvex_catalog.h)
expect_file(${prefix}/include/quorvex_version.h)
expect_file(${libdir}/libquorvex.so.${VERSION})
expect_file(${libdir}/libquorvex.so.${SOVERSION})
expect_file(${libdir}/libquorvex.so)
expect_file(${libdir}/cmake/Quorvex/QuorvexConfig.cmake)
expect_file(${libdir}/cmake/Quorvex/QuorvexConfigVersion.cmake)
expect_file(${libdir}/cmake/Quorvex/QuorvexTargets.cmake)
expect_file(${libdir}/pkgconfig/quorvex.pc)
if(WITH_COMMAND)
  expect_file(${prefix}/bin/quorvex-check)
  expect_file(${prefix}/${DATADIR}/bash-completion/completions/quorvex-check)
  if(WITH_MAN_PAGE)
    expect_file(${prefix}/${MANDIR}/man1/quorvex-check.1)
    file(READ ${prefix}/${MANDIR}/man1/quorvex-check.1 man)
    if(NOT man MATCHES "max\\\\-errors" OR NOT man MATCHES "${VERSION}, rule set")
      message(FATAL_ERROR "the man page does not show the command's options and version:\n${man}")
    endif()
  endif()
endif()

# The library names its major version, so hosts built against 1.x load any later 1.y.
find_program(READELF NAMES readelf)
if(READELF)
  run(COMMAND ${READELF} -d ${libdir}/libquorvex.so.${VERSION} OUTPUT dynamic)
  if(NOT dynamic MATCHES "Library soname: \\[libquorvex\\.so\\.${SOVERSION}\\]")
    message(FATAL_ERROR "SONAME is not libquorvex.so.${SOVERSION}:\n${dynamic}")
  endif()
endif()

# The host through find_package(Quorvex CONFIG), with nothing but the prefix to look in.
set(host_build ${WORK_DIR}/host-cmake)
run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/host -B ${host_build} -G ${GENERATOR}
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run(COMMAND ${CMAKE_COMMAND} --build ${host_build})
run(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${host_build}/quorvex_host OUTPUT out)
if(NOT out MATCHES "rule set ${RULE_SET}" OR NOT out MATCHES "banning 3 of the [0-9]+ labels")
  message(FATAL_ERROR "the host built with find_package said:\n${out}")
endif()

# The host through pkg-config.
if(PKG_CONFIG)
  run(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
              ${PKG_CONFIG} --cflags --libs quorvex OUTPUT flags)
  string(STRIP "${flags}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The file names its prefix relative to itself; it must lead back to this prefix.
  if(NOT flags MATCHES "-I([^;]+)")
    message(FATAL_ERROR "pkg-config gave no include folder: ${flags}")
  endif()
  file(REAL_PATH "${CMAKE_MATCH_1}" include_dir)
  file(REAL_PATH "${prefix}/include" expected_include_dir)
  if(NOT include_dir STREQUAL expected_include_dir)
    message(FATAL_ERROR "pkg-config points elsewhere: ${flags}")
  endif()
  # The command as the README gives it, through a shell; the host then starts with nothing to
  # tell it where the library is.
  run(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
              sh -c "${CXX} -std=c++20 host.cpp $(${PKG_CONFIG} --cflags --libs quorvex) -o ${WORK_DIR}/quorvex_host_pc"
              WORKING_DIRECTORY ${SOURCE_DIR}/examples/host)
  run(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/quorvex_host_pc OUTPUT out)
  if(NOT out MATCHES "rule set ${RULE_SET}")
    message(FATAL_ERROR "the host built with pkg-config said:\n${out}")
  endif()
else()
  message(WARNING "pkg-config not found: the pkg-config build was not tried")
endif()

# The installed command runs from the prefix and finds the installed library.
if(WITH_COMMAND)
  run(COMMAND ${prefix}/bin/quorvex-check --summary ${SOURCE_DIR}/examples/peers.jsonl OUTPUT out)
  if(NOT out MATCHES "records read")
    message(FATAL_ERROR "the installed quorvex-check said:\n${out}")
  endif()
endif()
message(STATUS "installed into ${prefix}; the hosts ran")
