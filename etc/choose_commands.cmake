# SPDX-License-Identifier: ISC
# Writes OUTPUT, the default command file, from CANDIDATES, a command file
# resolved for this host, by measurement: CHECK (seedwell-check) runs every
# candidate on this host and reports its figures as JSON lines.
#
# The constant, failing and missing lines are dropped. The usable ones are
# kept in order of measured information per millisecond (each line's
# information counted up to the 20 bytes of its digest), those whose
# outputs all differed first, until at least 16 are kept and they hold at
# least 80% of the information of all usable candidates. The measure of a
# line varies from one check to the next, so every kept line is credited
# at most half its measured information and no more than the least that
# one of its runs added: an estimate that gives more is lowered, so that a
# later check finds the file still not over-credited. Fewer than 16 usable
# lines fail the build.
cmake_minimum_required(VERSION 3.25)

set(min_lines 16)
set(share_percent 80)
set(credit_max 20)
# More runs than a check makes by default, so that a line whose output
# changes only now and then is seen repeating, or failing, before it is kept.
set(runs 12)

# hundredths(VAR NUMBER): NUMBER as the JSON parser gives it back (a long
# decimal such as 1.1699999999999999), in hundredths, rounded; tiny values
# written with an exponent count as 0.
function(hundredths var number)
  if(number MATCHES "^(-?)([0-9]+)(\\.([0-9]*))?$")
    set(fraction "${CMAKE_MATCH_4}000")
    string(SUBSTRING "${fraction}" 0 3 fraction)
    math(EXPR value "(${CMAKE_MATCH_2} * 1000 + 1${fraction} - 1000 + 5) / 10")
    if(CMAKE_MATCH_1 STREQUAL "-")
      math(EXPR value "-${value}")
    endif()
  else()
    set(value 0)
  endif()
  set(${var} ${value} PARENT_SCOPE)
endfunction()

# decimal(VAR NUMBER): NUMBER as the JSON parser gives it back, written with
# two decimals as seedwell-check printed it.
function(decimal var number)
  hundredths(value "${number}")
  set(sign "")
  if(value LESS 0)
    set(sign "-")
    math(EXPR value "-${value}")
  endif()
  math(EXPR whole "${value} / 100")
  math(EXPR fraction "${value} % 100")
  padded(fraction ${fraction} 2)
  set(${var} "${sign}${whole}.${fraction}" PARENT_SCOPE)
endfunction()

# padded(VAR NUMBER WIDTH): NUMBER with leading zeros to WIDTH digits.
function(padded var number width)
  string(LENGTH "${number}" length)
  while(length LESS width)
    string(PREPEND number "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${var} ${number} PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${CHECK}" -j -r ${runs} -f "${CANDIDATES}"
  OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status MATCHES "^[01]$")
  message(FATAL_ERROR "seedwell-check could not measure ${CANDIDATES} (status ${status}):\n${errors}")
endif()

# The candidates' text by line number, as the loader counts the lines; the
# leading comment block, up to the first blank line, heads the output.
file(READ "${CANDIDATES}" text)
string(REPLACE ";" "\\;" text "${text}")
string(REPLACE "\n" ";" text "${text}")
set(number 0)
set(header "")
set(in_header TRUE)
foreach(line IN LISTS text)
  math(EXPR number "${number} + 1")
  set(text_${number} "${line}")
  if(in_header AND line MATCHES "^#")
    string(APPEND header "${line}\n")
  else()
    set(in_header FALSE)
  endif()
endforeach()

string(REPLACE ";" "\\;" report "${report}")
string(REPLACE "\n" ";" report "${report}")
set(rows "")
set(usable "")
set(verdicts "")
set(total_information 0)
foreach(row IN LISTS report)
  if(row STREQUAL "")
    continue()
  endif()
  string(JSON kind GET "${row}" kind)
  if(NOT kind STREQUAL "line")
    continue()
  endif()
  string(JSON n GET "${row}" line)
  list(APPEND rows ${n})
  foreach(field command program verdict)
    string(JSON ${field}_${n} GET "${row}" ${field})
  endforeach()
  string(APPEND verdicts "  line ${n} \"${command_${n}}\" ${program_${n}}: ${verdict_${n}}\n")
  if(NOT verdict_${n} MATCHES "^(ok|slow|over-credited)$")
    continue()
  endif()
  foreach(field information least bytes distinct runs msec credit)
    string(JSON ${field}_${n} GET "${row}" ${field})
  endforeach()
  decimal(msec_${n} "${msec_${n}}")
  decimal(credit_${n} "${credit_${n}}")
  set(information ${information_${n}})
  if(information GREATER credit_max)
    set(information ${credit_max})
  endif()
  set(deliverable_${n} ${information})
  math(EXPR total_information "${total_information} + ${information}")
  # The lines whose outputs all differed come first: one whose output
  # repeated within the check changes too seldom to be counted on. Then
  # information per millisecond, scaled to an integer; ties go to the
  # earlier line.
  if(distinct_${n} EQUAL runs_${n})
    set(tier 0)
  else()
    set(tier 1)
  endif()
  hundredths(msec_hundredths "${msec_${n}}")
  if(msec_hundredths LESS 1)
    set(msec_hundredths 1)
  endif()
  math(EXPR rank "999999999999 - ${information} * 100000000 / ${msec_hundredths}")
  padded(rank ${rank} 12)
  padded(order ${n} 6)
  list(APPEND usable "${tier}-${rank}-${order}-${n}")
endforeach()

list(LENGTH rows candidate_count)
list(LENGTH usable usable_count)
if(usable_count LESS min_lines)
  message(FATAL_ERROR
    "Only ${usable_count} of the ${candidate_count} candidate entropy commands work on this "
    "host, and seedwell needs ${min_lines}: install more of the programs that "
    "${CANDIDATES} names, or add commands to etc/zel_prng_cmds.in. seedwell-check found:\n"
    "${verdicts}")
endif()

list(SORT usable)
set(kept "")
set(kept_information 0)
foreach(entry IN LISTS usable)
  list(LENGTH kept kept_count)
  math(EXPR share "${kept_information} * 100")
  math(EXPR wanted "${total_information} * ${share_percent}")
  if(kept_count GREATER_EQUAL min_lines AND share GREATER_EQUAL wanted)
    break()
  endif()
  string(REGEX REPLACE ".*-" "" n "${entry}")
  list(APPEND kept ${n})
  math(EXPR kept_information "${kept_information} + ${deliverable_${n}}")
endforeach()
list(LENGTH kept kept_count)
math(EXPR kept_percent "${kept_information} * 100 / ${total_information}")

string(TIMESTAMP date "%Y-%m-%d" UTC)
set(out "${header}")
string(APPEND out
  "#\n"
  "# Chosen on this host by seedwell-check on ${date}: ${kept_count} of the\n"
  "# ${usable_count} usable candidates (of ${candidate_count}), kept in order of measured\n"
  "# information per millisecond, those whose outputs all differed first,\n"
  "# until at least ${min_lines} were kept holding at least ${share_percent}% of the information\n"
  "# of all usable candidates (they hold ${kept_percent}%). Each line is credited at\n"
  "# most half its measured information, and no more than the least that one\n"
  "# of its runs added. The figures above each line are those of that check;\n"
  "# seedwell-check(1) measures the lines again.\n")

foreach(n IN LISTS rows)
  list(FIND kept ${n} position)
  if(position EQUAL -1)
    continue()
  endif()
  set(line "${text_${n}}")
  set(note "")
  # The credit the line may keep, in hundredths: half its information, and
  # no more than its least run added.
  math(EXPR allowed "${information_${n}} * 50")
  math(EXPR least "${least_${n}} * 100")
  if(least LESS allowed)
    set(allowed ${least})
  endif()
  hundredths(credit_hundredths "${credit_${n}}")
  if(credit_hundredths GREATER allowed)
    # bytes x estimate = the allowed credit, in millionths, rounded down.
    math(EXPR millionths "${allowed} * 10000 / ${bytes_${n}}")
    math(EXPR whole "${millionths} / 1000000")
    math(EXPR fraction "${millionths} % 1000000")
    padded(fraction ${fraction} 6)
    string(REGEX REPLACE "0+$" "" fraction "${fraction}")
    if(fraction STREQUAL "")
      set(fraction 0)
    endif()
    set(line "\"${command_${n}}\" ${program_${n}} ${whole}.${fraction}")
    set(note ", estimate lowered")
  endif()
  string(APPEND out
    "\n# ${information_${n}} bytes of information (at least ${least_${n}}) in ${msec_${n}} ms: "
    "${bytes_${n}} bytes of output, ${distinct_${n}} of ${runs_${n}} outputs differ, "
    "credit ${credit_${n}}${note}\n"
    "${line}\n")
endforeach()

string(APPEND out "\n# Not kept:\n")
foreach(n IN LISTS rows)
  list(FIND kept ${n} position)
  if(NOT position EQUAL -1)
    continue()
  endif()
  if(verdict_${n} MATCHES "^(ok|slow|over-credited)$")
    set(reason "less information per millisecond (${information_${n}} bytes in ${msec_${n}} ms)")
  else()
    set(reason "${verdict_${n}}")
  endif()
  string(APPEND out "#   \"${command_${n}}\" ${program_${n}}: ${reason}\n")
endforeach()

file(WRITE "${OUTPUT}" "${out}")
message(STATUS "Kept ${kept_count} of ${candidate_count} entropy commands, "
  "holding ${kept_percent}% of the measured information")
