# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# How every GoogleTest program of the project is registered, the library's (tests/), the
# command's (cli/) and the ed2k side's (ed2k/tests/) alike:
#
#   quorvex_gtest(TARGET SOURCES a_test.cpp ... [LIBRARIES ...] [INCLUDES ...] [PREFIX p]
#                 [ENVIRONMENT VAR=value ...])
#
# builds TARGET from its sources, with the warnings, GoogleTest's main and the shared test support
# (tests/support/, the temporary folder among it) on its include path, and registers its tests one
# by one under their own names (after PREFIX, when given), each run with ENVIRONMENT.
include(GoogleTest)

function(quorvex_gtest target)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;LIBRARIES;INCLUDES;ENVIRONMENT" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${ARG_INCLUDES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} quorvex_warnings GTest::gtest GTest::gtest_main)
  set(discover DISCOVERY_TIMEOUT 60)
  if(ARG_PREFIX)
    list(APPEND discover TEST_PREFIX ${ARG_PREFIX})
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND discover PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target} ${discover})
endfunction()
