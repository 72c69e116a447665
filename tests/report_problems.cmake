# SPDX-License-Identifier: GPL-2.0-or-later
# For the check scripts (cmake -P): each collects what it finds wrong in a
# list, then calls report_problems(HEADING "${problems}"), which fails once
# with every problem, one a line under HEADING, so that one run shows them
# all; an empty list passes.
function(report_problems heading problems)
  if(problems)
    string(REPLACE ";" "\n  " problems "${problems}")
    message(FATAL_ERROR "${heading}:\n  ${problems}")
  endif()
endfunction()
