# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Reads every #include of the library's sources and of the tools, and fails on one that runs
# against the layers. The library's, from the bottom:
#   text  <  rules  <  fast  <  the classifiers (tags, names, crossfield, chat)  <  catalog, boundary
# A file includes its own folder and the layers below it; a classifier no other classifier; and
# nothing outside the boundary includes the boundary. The reference forms (*_reference.cpp) and
# the catalog, which the command links beside the shared library, include no one-pass engine.
# The public headers of include/ are below every layer.
#
# The tools reach the library through include/ only: quorvex-ed2k (ed2k/) wholly, and
# quorvex-check (cli/) but for its explaining seam, cli/judge.h and cli/judge.cpp, which call the
# reference forms. The ed2k protocol library (ed2k/protocol/) reads the bytes it is handed: it
# includes its own folder, the C++ standard library but for its files and streams, and nettle (the
# obfuscation layer's MD5 and RC4), so no socket, file or other system call is within its reach.
#   cmake -DSOURCE_DIR=<repository> -P check_layers.cmake
set(rank_text 0)
set(rank_rules 1)
set(rank_fast 2)
foreach(classifier IN ITEMS tags names crossfield chat)
  set(rank_${classifier} 3)
endforeach()
set(rank_catalog 4)
set(rank_boundary 4)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
set(faults "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT DEFINED rank_${folder})
    string(APPEND faults "\n  ${source}: in no layer")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${source} lines REGEX "^#include \"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    if(header MATCHES "^quorvex(_version|_catalog)?\\.h$")
      continue()  # the public headers
    endif()
    string(REGEX MATCH "^[^/]+" used "${header}")
    if(used STREQUAL folder)
      continue()
    endif()
    if(NOT DEFINED rank_${used})
      string(APPEND faults "\n  ${source}: includes ${header}, which is in no layer")
    elseif(NOT rank_${used} LESS rank_${folder})
      string(APPEND faults "\n  ${source}: includes ${header} from a layer at or above its own")
    endif()
    if(used STREQUAL "fast" AND (source MATCHES "_reference\\.cpp$" OR folder STREQUAL "catalog"))
      string(APPEND faults "\n  ${source}: an explaining part includes the one-pass engine (${header})")
    endif()
  endforeach()
endforeach()

# Outside the library, only the boundary's own build reaches into it.
file(GLOB_RECURSE others ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h ${SOURCE_DIR}/fuzz/*.cpp ${SOURCE_DIR}/fuzz/*.h
     ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.h ${SOURCE_DIR}/cli/*.cpp ${SOURCE_DIR}/cli/*.h
     ${SOURCE_DIR}/ed2k/*.cpp ${SOURCE_DIR}/ed2k/*.h)
foreach(other IN LISTS others)
  file(STRINGS ${other} lines REGEX "^#include \"(boundary/|\\.\\./)")
  foreach(line IN LISTS lines)
    string(APPEND faults "\n  ${other}: ${line}")
  endforeach()
endforeach()

# The tools: every file of cli/ and ed2k/ that the compiler reads, an include indented under an
# #if too.
file(GLOB_RECURSE tools RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/cli/*.h ${SOURCE_DIR}/cli/*.cpp ${SOURCE_DIR}/ed2k/*.h
     ${SOURCE_DIR}/ed2k/*.cpp)
foreach(tool IN LISTS tools)
  file(STRINGS ${SOURCE_DIR}/${tool} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\1\\2" quoted "${line}")
    string(SUBSTRING "${quoted}" 1 -1 header)
    string(REGEX MATCH "^[^/]+" used "${header}")
    if(quoted MATCHES "^\"" AND DEFINED rank_${used} AND header MATCHES "/" AND NOT tool MATCHES "^cli/judge\\.(h|cpp)$")
      string(APPEND faults "\n  ${tool}: includes ${header}, inside the library (tools use include/)")
    endif()
    if(tool MATCHES "^ed2k/protocol/")
      if(quoted MATCHES "^\"" AND NOT header MATCHES "^protocol/")
        string(APPEND faults "\n  ${tool}: includes ${header}, outside the protocol library")
      elseif(quoted MATCHES "^<" AND (NOT header MATCHES "^([a-z_0-9]+|nettle/[a-z_0-9]+\\.h)$" OR
                                      header MATCHES "^(cstdio|filesystem|fstream|iostream)$"))
        string(APPEND faults "\n  ${tool}: includes <${header}>, which does I/O or is neither the standard library nor nettle")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "includes that run against the layers:${faults}")
endif()
