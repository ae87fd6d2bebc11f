# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Instrumented builds. Included before any target is defined, so the flags reach every object
# of the build: the core, the shared library, the tests and the tools.
#
#   QUORVEX_SANITIZE=address  AddressSanitizer with leak checking and UndefinedBehaviorSanitizer;
#                             every report is fatal (the test presets also set halt_on_error).
#   QUORVEX_SANITIZE=thread   ThreadSanitizer.
#   QUORVEX_FUZZ=ON           coverage for libFuzzer plus address and undefined-behaviour checks
#                             (clang only); the fuzz targets add the fuzzer's main at link time.
#
# Every instrumented build defines QUORVEX_SANITIZE, so that code which reads a raw text by
# blocks past its NUL (never past its page) reads it one unit at a time there instead.
#
# The standard library's own assertions come along in the address and fuzz builds: they catch
# an index past the end of a view that still lies inside its allocation, which the address
# checker cannot see.
set(QUORVEX_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (with undefined) or thread")
set_property(CACHE QUORVEX_SANITIZE PROPERTY STRINGS "" address thread)

if(QUORVEX_SANITIZE AND MSVC)
  message(FATAL_ERROR "QUORVEX_SANITIZE is supported with GCC and Clang only")
endif()

if(QUORVEX_SANITIZE STREQUAL "address")
  set(_quorvex_san -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${_quorvex_san} -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS -DQUORVEX_SANITIZE=1)
  add_link_options(${_quorvex_san})
elseif(QUORVEX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -DQUORVEX_SANITIZE=1)
  add_link_options(-fsanitize=thread)
elseif(QUORVEX_SANITIZE)
  message(FATAL_ERROR "QUORVEX_SANITIZE must be empty, address or thread, not '${QUORVEX_SANITIZE}'")
endif()

if(QUORVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORVEX_FUZZ needs clang (libFuzzer); configure with the fuzz preset")
  endif()
  if(QUORVEX_SANITIZE)
    message(FATAL_ERROR "QUORVEX_FUZZ brings its own sanitizers; leave QUORVEX_SANITIZE empty")
  endif()
  # Only the fuzz targets link (with -fsanitize=fuzzer); the fuzz build builds nothing else.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -D_GLIBCXX_ASSERTIONS -DQUORVEX_SANITIZE=1)
endif()
