# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Compiles one fixture of the one-pass builder, syntax only, and checks the outcome: a rejected
# fixture must fail with its static assertion's message, the control must compile.
#   -DCXX=... -DSOURCE=... -DINCLUDES=a;b -DEXPECT=<message or empty for the control> [-DEXTRA=flag]
set(flags -std=c++20 -fsyntax-only ${EXTRA})
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags -I${dir})
endforeach()
execute_process(COMMAND ${CXX} ${flags} ${SOURCE} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXPECT STREQUAL "")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the control fixture does not compile:\n${out}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled, but the builder must reject it")
endif()
string(FIND "${out}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE} failed, but not with \"${EXPECT}\":\n${out}")
endif()
