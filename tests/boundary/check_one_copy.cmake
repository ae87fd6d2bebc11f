# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# One copy of each classifier in a process: the shared library holds the one-pass forms and no
# reference form; the command, which loads the shared library, holds no one-pass form of its own.
#   cmake -DNM=... -DLIBRARY=<shared library> [-DCOMMAND=<quorvex-check>] -P check_one_copy.cmake
function(symbols file out)
  execute_process(COMMAND ${NM} -C ${file} RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

symbols(${LIBRARY} library)
if(NOT library MATCHES "quorvex::names::classifyUsernameSoft")
  message(FATAL_ERROR "no one-pass form in ${LIBRARY}: the check reads nothing (stripped?)")
endif()
if(library MATCHES "quorvex::[a-z]+::explain[A-Za-z]+")
  message(FATAL_ERROR "${LIBRARY} holds a reference form: ${CMAKE_MATCH_0}")
endif()

if(COMMAND)
  symbols(${COMMAND} command)
  if(NOT command MATCHES "quorvex::names::explainUsernameSoft")
    message(FATAL_ERROR "no reference form in ${COMMAND}: the check reads nothing (stripped?)")
  endif()
  if(command MATCHES "quorvex::[a-z]+::classify[A-Za-z]+")
    message(FATAL_ERROR "${COMMAND} holds a one-pass form of its own: ${CMAKE_MATCH_0}")
  endif()
endif()
