# SPDX-License-Identifier: GPL-2.0-or-later
# The version and the CMake minimum are stated in CMakeLists.txt; the Debian
# packaging and the presets must state the same, since their formats cannot
# take them from it: the changelog's top entry is the version (a native
# package), debian/control's cmake (>= ...) and the presets'
# cmakeMinimumRequired the minimum.
#   cmake -DSOURCE_DIR=... -P project_facts.cmake
include(${CMAKE_CURRENT_LIST_DIR}/report_problems.cmake)

file(STRINGS ${SOURCE_DIR}/CMakeLists.txt project_lines REGEX "^(project|cmake_minimum_required)\\(")
string(REGEX MATCH "project\\([^)]* VERSION ([0-9.]+)" _ "${project_lines}")
set(version ${CMAKE_MATCH_1})
string(REGEX MATCH "cmake_minimum_required\\(VERSION ([0-9.]+)" _ "${project_lines}")
set(minimum ${CMAKE_MATCH_1})
if(NOT version OR NOT minimum)
  message(FATAL_ERROR "CMakeLists.txt states no project VERSION or no cmake_minimum_required")
endif()

set(problems)
file(STRINGS ${SOURCE_DIR}/debian/changelog top LIMIT_COUNT 1)
string(REGEX MATCH "^[a-z0-9.+-]+ \\(([^)]+)\\)" _ "${top}")
if(NOT CMAKE_MATCH_1 STREQUAL version)
  list(APPEND problems "debian/changelog's top entry is ${CMAKE_MATCH_1}, not ${version}")
endif()

file(READ ${SOURCE_DIR}/debian/control control)
string(REGEX MATCH "cmake \\(>= ([0-9.]+)\\)" _ "${control}")
if(NOT CMAKE_MATCH_1 STREQUAL minimum)
  list(APPEND problems "debian/control builds with cmake >= ${CMAKE_MATCH_1}, not ${minimum}")
endif()

file(READ ${SOURCE_DIR}/CMakePresets.json presets)
string(JSON major GET "${presets}" cmakeMinimumRequired major)
string(JSON minor GET "${presets}" cmakeMinimumRequired minor)
if(NOT "${major}.${minor}" STREQUAL minimum)
  list(APPEND problems "CMakePresets.json requires CMake ${major}.${minor}, not ${minimum}")
endif()

report_problems("the packaging and the presets disagree with CMakeLists.txt" "${problems}")
message(STATUS "version ${version} and CMake ${minimum} stated alike")
