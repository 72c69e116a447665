# SPDX-License-Identifier: GPL-2.0-or-later
# An ELF image takes no C library call with a 32-bit file offset or a 32-bit
# time where the library has a 64-bit form:
#   cmake -DNM=... -DLIBC=path/to/libc.so.6 -DIMAGE=... -P wide_calls.cmake
#
# With logging on, a game writes tens of megabytes of log a second, and a
# call with a 32-bit offset fails once the file passes 2 GiB, within minutes.
# A call with a 32-bit time fails (EOVERFLOW) on a file dated past
# 2038-01-19: a stat of the settings file or the log, and from that day on
# every file's change time is such a date.
#
# The C library says which calls those are: one with a 64-bit twin at
# another address. Offsets: open and open64, __open_2 and __open64_2.
# Times: stat64 and __stat64_time64, nanosleep and __nanosleep64, fcntl64 and
# __fcntl_time64, localtime_r and __localtime64_r. Where off_t and time_t are
# 64 bits wide the twins are one function under two names, or the library
# has no twin at all, so a 64-bit image passes with the plain names; on
# 32-bit x86 the plain ones take 32-bit offsets and times.
function(symbols file kind out)
  execute_process(COMMAND ${NM} -D ${kind} --format=posix ${file}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "nm failed on ${file}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The library's address of each name, in its default version.
symbols(${LIBC} --defined-only library)
foreach(line IN LISTS library)
  if(line MATCHES "^([A-Za-z0-9_]+)(@@[^ ]+)? [A-Za-z] ([0-9a-f]+)")
    set(address_${CMAKE_MATCH_1} ${CMAKE_MATCH_3})
  endif()
endforeach()
if(NOT DEFINED address_open64)
  message(FATAL_ERROR "${LIBC} is no C library with large-file calls (no open64)")
endif()

# twins(NAME KIND OUT): the names NAME's 64-bit form may have.
function(twins name kind out)
  set(found)
  if(kind STREQUAL "offset")
    list(APPEND found ${name}64)
    if(name MATCHES "^(_*[a-z]+)(_.+)$")
      list(APPEND found ${CMAKE_MATCH_1}64${CMAKE_MATCH_2})
    endif()
  else()
    string(REGEX REPLACE "^_+" "" bare ${name})
    string(REGEX REPLACE "64$" "" narrow ${bare})
    list(APPEND found __${bare}64 __${bare}_time64 __${narrow}_time64)
    if(bare MATCHES "^([a-z]+)(_.+)$")
      list(APPEND found __${CMAKE_MATCH_1}64${CMAKE_MATCH_2})
    endif()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

symbols(${IMAGE} --undefined-only imported)
set(narrow_offsets)
set(narrow_times)
set(calls 0)
foreach(line IN LISTS imported)
  string(REGEX REPLACE "[@ ].*" "" name "${line}")
  if(NOT DEFINED address_${name})
    continue()
  endif()
  math(EXPR calls "${calls} + 1")
  foreach(kind IN ITEMS offset time)
    twins(${name} ${kind} candidates)
    foreach(twin IN LISTS candidates)
      if(NOT twin STREQUAL name AND DEFINED address_${twin}
         AND NOT address_${twin} STREQUAL address_${name})
        list(APPEND narrow_${kind}s "${name} (use ${twin})")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
set(problems)
if(narrow_offsets)
  string(REPLACE ";" "\n  " narrow_offsets "${narrow_offsets}")
  string(APPEND problems "\ntakes 32-bit file offsets, and fails past 2 GiB:\n  ${narrow_offsets}")
endif()
if(narrow_times)
  string(REPLACE ";" "\n  " narrow_times "${narrow_times}")
  string(APPEND problems "\ntakes 32-bit times, and fails on files dated past 2038:\n  ${narrow_times}")
endif()
if(problems)
  message(FATAL_ERROR "${IMAGE}${problems}")
endif()
message(STATUS
  "${IMAGE}: none of its ${calls} C library calls takes a 32-bit file offset or time")
