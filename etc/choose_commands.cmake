# SPDX-License-Identifier: ISC
# Writes OUTPUT, the default command file, from CANDIDATES, a command file
# resolved for this host, by measurement: CHECK (seedwell-check) runs every
# candidate on this host and reports its figures as JSON lines.
#
# The constant, failing, missing and rejected lines are dropped, and so are
# those whose runs support no credit; every other line is kept, in file
# order. Each kept line is credited
# at most its conservative estimate: an estimate that gives more is
# lowered, and none is raised. Where fewer than 16 lines are kept (a quiet
# host), lines that run but support no credit fill the file up to the 16
# that seedwell loads, credited nothing; fewer than 16 lines that run at all
# fail the build.
# The build then says the staged file's total credit, and whether it
# reaches the 32 bytes that the generator needs on a host without a system
# entropy source.
cmake_minimum_required(VERSION 3.25)

set(min_lines 16)
set(strength_bytes 32)
# More runs than a check makes by default, so that a line whose output
# changes only now and then is seen repeating, or failing, before it is
# kept, and so that the conservative estimate has runs to show.
set(runs 20)

# hundredths(VAR NUMBER [DOWN]): NUMBER as the JSON parser gives it back (a
# long decimal such as 1.1699999999999999), in hundredths, rounded, or
# rounded down with DOWN; tiny values written with an exponent count as 0.
function(hundredths var number)
  set(half 5)
  if(ARGV2 STREQUAL "DOWN")
    set(half 0)
  endif()
  if(number MATCHES "^(-?)([0-9]+)(\\.([0-9]*))?$")
    set(fraction "${CMAKE_MATCH_4}000")
    string(SUBSTRING "${fraction}" 0 3 fraction)
    math(EXPR value "(${CMAKE_MATCH_2} * 1000 + 1${fraction} - 1000 + ${half}) / 10")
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
set(kept "")
set(verdicts "")
foreach(row IN LISTS report)
  if(row STREQUAL "")
    continue()
  endif()
  string(JSON kind GET "${row}" kind)
  if(NOT kind STREQUAL "line")
    continue()
  endif()
  string(JSON n GET "${row}" line)
  string(JSON verdict_${n} GET "${row}" verdict)
  list(APPEND rows ${n})
  if(verdict_${n} STREQUAL "rejected")
    string(JSON problem GET "${row}" problem)
    string(APPEND verdicts "  line ${n}: rejected, ${problem}\n")
    continue()
  endif()
  foreach(field command program)
    string(JSON ${field}_${n} GET "${row}" ${field})
  endforeach()
  string(APPEND verdicts "  line ${n} \"${command_${n}}\" ${program_${n}}: ${verdict_${n}}\n")
  if(NOT verdict_${n} MATCHES "^(ok|slow|unproven|over-credited)$")
    continue()
  endif()
  foreach(field information conservative bytes distinct runs msec credit)
    string(JSON ${field}_${n} GET "${row}" ${field})
  endforeach()
  decimal(msec_${n} "${msec_${n}}")
  # A line whose runs support no credit at all costs its time for nothing
  # that can be counted on.
  hundredths(allowed_${n} "${conservative_${n}}" DOWN)
  if(allowed_${n} EQUAL 0)
    set(verdict_${n} "no credit supported (${verdict_${n}})")
    continue()
  endif()
  decimal(credit_${n} "${credit_${n}}")
  list(APPEND kept ${n})
endforeach()

list(LENGTH rows candidate_count)
list(LENGTH kept kept_count)
# Lines that run but support no credit, credited nothing, fill a file of
# fewer kept lines up to what seedwell loads: those that add information
# first, then the constant ones, each in file order.
set(filled "")
foreach(wanted "^no credit supported" "^constant$")
  foreach(n IN LISTS rows)
    list(LENGTH filled filled_count)
    math(EXPR have "${kept_count} + ${filled_count}")
    if(NOT have LESS min_lines)
      break()
    endif()
    if(verdict_${n} MATCHES "${wanted}")
      list(APPEND filled ${n})
    endif()
  endforeach()
endforeach()
list(LENGTH filled filled_count)
math(EXPR loaded_count "${kept_count} + ${filled_count}")
if(loaded_count LESS min_lines)
  message(FATAL_ERROR
    "Only ${loaded_count} of the ${candidate_count} candidate entropy commands run on this "
    "host, and seedwell needs ${min_lines}: install more of the programs that "
    "${CANDIDATES} names, or add commands to etc/zel_prng_cmds.in. seedwell-check found:\n"
    "${verdicts}")
endif()

string(TIMESTAMP date "%Y-%m-%d" UTC)
set(out "${header}")
string(APPEND out
  "#\n"
  "# Chosen on this host by seedwell-check on ${date}, from ${runs} runs of\n"
  "# each: the ${kept_count} of the ${candidate_count} candidates whose runs support a\n"
  "# credit, in file order. Each line is credited at most its conservative\n"
  "# estimate. The figures above each line are those of that check;\n"
  "# seedwell-check(1) measures the lines again.\n")

set(total_credit 0)
foreach(n IN LISTS kept)
  set(line "${text_${n}}")
  set(note "")
  # The credit the line may keep, in hundredths: its conservative estimate,
  # rounded down.
  set(allowed ${allowed_${n}})
  hundredths(credit_hundredths "${credit_${n}}")
  if(credit_hundredths GREATER allowed)
    # bytes x estimate <= the allowed credit: the estimate in billionths,
    # rounded down.
    math(EXPR billionths "${allowed} * 10000000 / ${bytes_${n}}")
    math(EXPR whole "${billionths} / 1000000000")
    math(EXPR fraction "${billionths} % 1000000000")
    padded(fraction ${fraction} 9)
    string(REGEX REPLACE "0+$" "" fraction "${fraction}")
    if(fraction STREQUAL "")
      set(fraction 0)
    endif()
    set(line "\"${command_${n}}\" ${program_${n}} ${whole}.${fraction}")
    set(credit_hundredths ${allowed})
    set(note ", estimate lowered")
  endif()
  math(EXPR total_credit "${total_credit} + ${credit_hundredths}")
  decimal(shown_conservative "${conservative_${n}}")
  string(APPEND out
    "\n# upper bound ${information_${n}} bytes, conservative estimate ${shown_conservative} "
    "bytes, in ${msec_${n}} ms: ${bytes_${n}} bytes of output, ${distinct_${n}} of ${runs_${n}} "
    "outputs differ, credit ${credit_${n}}${note}\n"
    "${line}\n")
endforeach()

if(filled)
  string(APPEND out "\n# Run for what they add, credited nothing: their runs support no\n"
    "# credit, and seedwell loads no fewer than ${min_lines} lines.\n")
endif()
foreach(n IN LISTS filled)
  string(APPEND out "\"${command_${n}}\" ${program_${n}} 0\n")
endforeach()

string(APPEND out "\n# Not kept:\n")
foreach(n IN LISTS rows)
  list(FIND kept ${n} position)
  list(FIND filled ${n} filled_position)
  if(NOT position EQUAL -1 OR NOT filled_position EQUAL -1)
    continue()
  endif()
  if(verdict_${n} STREQUAL "rejected")
    string(APPEND out "#   line ${n}: rejected\n")
  else()
    string(APPEND out "#   \"${command_${n}}\" ${program_${n}}: ${verdict_${n}}\n")
  endif()
endforeach()

file(WRITE "${OUTPUT}" "${out}")
math(EXPR total_whole "${total_credit} / 100")
math(EXPR total_fraction "${total_credit} % 100")
padded(total_fraction ${total_fraction} 2)
math(EXPR strength_hundredths "${strength_bytes} * 100")
if(total_credit LESS strength_hundredths)
  set(reach "short of the ${strength_bytes} bytes that the generator needs on a host without a system entropy source")
else()
  set(reach "which reaches the ${strength_bytes} bytes that the generator needs on a host without a system entropy source")
endif()
if(filled)
  set(kept_count "${kept_count} (and ${filled_count} more credited nothing)")
endif()
message(STATUS "Kept ${kept_count} of ${candidate_count} entropy commands; the staged file's "
  "total credit is ${total_whole}.${total_fraction} bytes, ${reach}")
