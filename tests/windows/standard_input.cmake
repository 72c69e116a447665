# SPDX-License-Identifier: GPL-2.0-or-later
# The program itself, given on standard input each log of the log reader's
# corpus that a text-mode read would change (one holding a CR or a Ctrl-Z),
# reads it as it reads the file: standard input is read as bytes, so a
# Ctrl-Z is no end and a CR LF stays as it is. Every log of the corpus goes
# through the same commands in the test program too (standard_input-test.cpp,
# in fuzz_corpus-tests), where a run costs no start of Wine.
#   cmake -DEMULATOR=A|B|C -DHOST=EXE -DMODULE=DLL -DCORPUS=DIR -P standard_input.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(GLOB corpus LIST_DIRECTORIES false ${CORPUS}/*)
list(SORT corpus)
set(logs "")
foreach(log IN LISTS corpus)
  file(READ ${log} bytes HEX)
  if(bytes MATCHES "^(..)*(0d|1a)")
    list(APPEND logs ${log})
  endif()
endforeach()
set(failures "")
set(runs 0)
foreach(log IN LISTS logs)
  foreach(command summary replay)
    if(command STREQUAL "replay")
      set(arguments replay ${MODULE})
    else()
      set(arguments summary)
    endif()
    execute_process(COMMAND ${emulator} ${HOST} ${arguments} ${log}
      RESULT_VARIABLE file_status OUTPUT_VARIABLE file_out ERROR_VARIABLE file_err)
    execute_process(COMMAND ${emulator} ${HOST} ${arguments} - INPUT_FILE ${log}
      RESULT_VARIABLE input_status OUTPUT_VARIABLE input_out ERROR_VARIABLE input_err)
    # Messages name the log as given: the file's path, or <stdin>.
    string(REPLACE "${log}" "<stdin>" file_out "${file_out}")
    string(REPLACE "${log}" "<stdin>" file_err "${file_err}")
    if(NOT file_status STREQUAL input_status OR NOT file_out STREQUAL input_out
       OR NOT file_err STREQUAL input_err)
      string(APPEND failures "\n${command} ${log}:\n  as a file (${file_status}): ${file_out}${file_err}"
                             "  on standard input (${input_status}): ${input_out}${input_err}")
    endif()
    math(EXPR runs "${runs} + 1")
  endforeach()
endforeach()
if(runs EQUAL 0)
  message(FATAL_ERROR "no log with a CR or a Ctrl-Z in ${CORPUS}")
endif()
if(failures)
  message(FATAL_ERROR "standard input read otherwise than the file:${failures}")
endif()
message(STATUS "${runs} logs read alike from a file and from standard input")
