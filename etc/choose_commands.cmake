# SPDX-License-Identifier: ISC
# Writes OUTPUT, the default command file, from CANDIDATES, a command file
# resolved for this host, by measurement: CHECK (seedwell-check) runs every
# candidate on this host and reports its figures as JSON lines, once with
# the runs that the figures rest on, then in shorter passes spaced in time.
#
# The failing, missing and rejected lines are dropped, and so are those that
# fail in a later pass; every line that adds information is kept, in file
# order. A line is credited only when its outputs differed in every run of
# every pass, so that what moved only while the build ran, or now and then,
# is never credited; and at most its suggested estimate, its share of what
# all the lines' runs show together, so that the file credits no more than
# the runs show: an estimate is lowered, never raised. The lines that are
# not credited are kept credited nothing, for what they add. Where fewer
# than 16 lines are kept (a quiet host), constant lines fill the file up to
# the 16 that seedwell loads, credited nothing; fewer than 16 lines that run
# at all fail the build. The build then says the staged file's total credit.
cmake_minimum_required(VERSION 3.25)

set(min_lines 16)
set(strength_bytes 32)
# More runs than a check makes by default, so that a line whose output
# changes only now and then is seen repeating, or failing, and so that the
# conservative estimate has runs to show.
set(runs 20)
# The later passes, each as long as a check of the default 5 runs and a
# second after the last: a line that moved only while the build's last
# steps ran, or whenever other work on the host happened to, reads the same
# in one of them, and would in a check.
set(later_passes 10)
set(later_runs 5)
set(pause_seconds 1)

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

# femtos(VAR NUMBER): NUMBER, a decimal as seedwell-check prints it (an
# exponent included, as in 5.92e-07), in units of 10^-15, rounded down; 0
# for what is no such number (null, a sign).
function(femtos var number)
  set(value 0)
  if(number MATCHES "^([0-9]*)(\\.([0-9]*))?([eE]([-+]?[0-9]+))?$")
    set(digits "${CMAKE_MATCH_1}${CMAKE_MATCH_3}")
    string(LENGTH "${CMAKE_MATCH_3}" fraction_length)
    set(exponent 0)
    if(NOT CMAKE_MATCH_5 STREQUAL "")
      set(exponent ${CMAKE_MATCH_5})
    endif()
    math(EXPR shift "${exponent} - ${fraction_length} + 15")
    string(REGEX REPLACE "^0+" "" digits "${digits}")
    string(LENGTH "${digits}" length)
    if(shift LESS 0)
      math(EXPR length "${length} + ${shift}")
      if(length GREATER 0)
        string(SUBSTRING "${digits}" 0 ${length} digits)
      else()
        set(digits "")
      endif()
    elseif(shift GREATER 0)
      string(REPEAT "0" ${shift} zeros)
      string(APPEND digits "${zeros}")
    endif()
    string(LENGTH "${digits}" length)
    if(length GREATER 18)
      set(value 999999999999999999)
    elseif(NOT digits STREQUAL "")
      set(value ${digits})
    endif()
  endif()
  set(${var} ${value} PARENT_SCOPE)
endfunction()

# credit_micros(VAR BYTES FEMTOS): what BYTES of output credit at FEMTOS per
# byte, in millionths of a byte, at most the 20 bytes of one line.
function(credit_micros var bytes femtos)
  set(value 20000000)
  if(bytes EQUAL 0)
    set(value 0)
  else()
    math(EXPR most "20000000000000000 / ${bytes}")
    if(NOT femtos GREATER most)
      math(EXPR value "${bytes} * ${femtos} / 1000000000")
    endif()
  endif()
  set(${var} ${value} PARENT_SCOPE)
endfunction()

# micros_shown(VAR MICROS): MICROS, millionths, with four decimals.
function(micros_shown var micros)
  math(EXPR whole "${micros} / 1000000")
  math(EXPR fraction "${micros} % 1000000 / 100")
  padded(fraction ${fraction} 4)
  set(${var} "${whole}.${fraction}" PARENT_SCOPE)
endfunction()

# measure(VAR RUNS): the JSON lines of a check of RUNS runs, as a list.
function(measure var runs)
  execute_process(COMMAND "${CHECK}" -j -r ${runs} -f "${CANDIDATES}"
    OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status MATCHES "^[01]$")
    message(FATAL_ERROR
      "seedwell-check could not measure ${CANDIDATES} (status ${status}):\n${errors}")
  endif()
  string(REPLACE ";" "\\;" report "${report}")
  string(REPLACE "\n" ";" report "${report}")
  set(${var} "${report}" PARENT_SCOPE)
endfunction()

# too_few(COUNT): fails the build when COUNT lines, those that run, are fewer
# than seedwell loads, with what the check found of every line.
macro(too_few count)
  if(${count} LESS min_lines)
    message(FATAL_ERROR
      "Only ${count} of the ${candidate_count} candidate entropy commands run on this "
      "host, and seedwell needs ${min_lines}: install more of the programs that "
      "${CANDIDATES} names, or add commands to etc/zel_prng_cmds.in. seedwell-check found:\n"
      "${verdicts}")
  endif()
endmacro()

measure(report ${runs})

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

set(rows "")
set(adding "")
set(kept "")
set(credited "")
set(verdicts "")
foreach(row IN LISTS report)
  if(row STREQUAL "")
    continue()
  endif()
  string(JSON kind GET "${row}" kind)
  # Besides the lines, the summary; the timing-jitter source's line says
  # nothing of the commands.
  if(kind STREQUAL "summary")
    set(summary "${row}")
  endif()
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
  foreach(field information conservative bytes distinct runs msec)
    string(JSON ${field}_${n} GET "${row}" ${field})
  endforeach()
  decimal(msec_${n} "${msec_${n}}")
  # The estimates as printed: the JSON parser would give them back as
  # long decimals.
  string(REGEX MATCH "\"estimate\":([^,]*)" estimate "${row}")
  femtos(estimate_${n} "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\"suggested\":([^,]*)" suggested "${row}")
  set(suggested_text_${n} "${CMAKE_MATCH_1}")
  femtos(suggested_${n} "${suggested_text_${n}}")
  list(APPEND adding ${n})
endforeach()

# Too few lines that run at all need no later pass to tell.
list(LENGTH rows candidate_count)
set(running "")
foreach(n IN LISTS rows)
  if(verdict_${n} MATCHES "^(ok|slow|unproven|over-credited|constant)$")
    list(APPEND running ${n})
  endif()
endforeach()
list(LENGTH running running_count)
too_few(${running_count})

# moved_N: whether line N's outputs differed in every run of the later
# passes; failed_N: whether it failed in one of them.
foreach(pass RANGE 1 ${later_passes})
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep ${pause_seconds})
  measure(later ${later_runs})
  foreach(row IN LISTS later)
    if(row MATCHES "\"kind\":\"line\"" AND NOT row MATCHES "\"problem\":")
      string(JSON n GET "${row}" line)
      string(JSON distinct GET "${row}" distinct)
      string(JSON verdict GET "${row}" verdict)
      if(pass EQUAL 1)
        set(moved_${n} TRUE)
        set(failed_${n} FALSE)
      endif()
      if(NOT distinct STREQUAL "${later_runs}")
        set(moved_${n} FALSE)
      endif()
      if(verdict MATCHES "^(fails|missing)$")
        set(failed_${n} TRUE)
      endif()
    endif()
  endforeach()
endforeach()

foreach(n IN LISTS adding)
  if(failed_${n})
    set(verdict_${n} "fails in a later pass (${verdict_${n}})")
    continue()
  endif()
  list(APPEND kept ${n})
  if(NOT distinct_${n} STREQUAL runs_${n} OR NOT moved_${n})
    set(uncredited_${n} "its outputs repeated in a pass")
  elseif(suggested_${n} EQUAL 0 OR estimate_${n} EQUAL 0)
    set(uncredited_${n} "its runs support no credit")
  else()
    list(APPEND credited ${n})
  endif()
endforeach()

list(LENGTH kept kept_count)
list(LENGTH credited credited_count)
# Constant lines fill a file of fewer kept lines up to what seedwell loads,
# credited nothing, in file order.
set(filled "")
foreach(n IN LISTS rows)
  list(LENGTH filled filled_count)
  math(EXPR have "${kept_count} + ${filled_count}")
  if(NOT have LESS min_lines)
    break()
  endif()
  if(verdict_${n} STREQUAL "constant" AND NOT failed_${n})
    list(APPEND filled ${n})
  endif()
endforeach()
list(LENGTH filled filled_count)
math(EXPR loaded_count "${kept_count} + ${filled_count}")
too_few(${loaded_count})

string(TIMESTAMP date "%Y-%m-%d" UTC)
string(JSON together GET "${summary}" conservative)
decimal(together "${together}")
set(out "${header}")

set(total_credit 0)
set(lines_text "")
foreach(n IN LISTS kept)
  set(line "${text_${n}}")
  # A credited line keeps its own estimate where that credits no more than
  # its share; else it takes the suggested one.
  set(femtos ${estimate_${n}})
  set(note "")
  if(DEFINED uncredited_${n})
    set(line "\"${command_${n}}\" ${program_${n}} 0")
    set(femtos 0)
  elseif(suggested_${n} LESS estimate_${n})
    set(line "\"${command_${n}}\" ${program_${n}} ${suggested_text_${n}}")
    set(femtos ${suggested_${n}})
    set(note ", estimate lowered")
  endif()
  credit_micros(credit ${bytes_${n}} ${femtos})
  math(EXPR total_credit "${total_credit} + ${credit}")
  micros_shown(credit "${credit}")
  set(credit "credit ${credit}${note}")
  if(DEFINED uncredited_${n})
    set(credit "credited nothing: ${uncredited_${n}}")
  endif()
  decimal(shown_conservative "${conservative_${n}}")
  decimal(shown_information "${information_${n}}")
  string(APPEND lines_text
    "\n# upper bound ${shown_information} bytes, conservative estimate ${shown_conservative} "
    "bytes, in ${msec_${n}} ms: ${bytes_${n}} bytes of output, ${distinct_${n}} of ${runs_${n}} "
    "outputs differ, ${credit}\n"
    "${line}\n")
endforeach()
micros_shown(total "${total_credit}")

string(APPEND out
  "#\n"
  "# Chosen on this host by seedwell-check on ${date}, from ${runs} runs of\n"
  "# each and ${later_passes} more passes of ${later_runs} runs, a second apart: the ${kept_count} of\n"
  "# ${candidate_count} candidates that add information, in file order, ${credited_count} of them\n"
  "# credited, those whose outputs differed in every run of every pass. The\n"
  "# runs of all the candidates show ${together} bytes together for certain;\n"
  "# each line is credited at most its share of that, and the file\n"
  "# ${total} bytes in all. The figures above each line are those of the first\n"
  "# pass; seedwell-check(1) measures the lines again.\n"
  "${lines_text}")

if(filled)
  string(APPEND out "\n# Run for what they add, credited nothing: they read the same in every\n"
    "# run here, and seedwell loads no fewer than ${min_lines} lines.\n")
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
set(constant_note "")
if(filled)
  set(constant_note ", ${filled_count} that read the same in every run")
endif()
message(STATUS "Kept ${loaded_count} of ${candidate_count} entropy commands (${credited_count} "
  "credited${constant_note}); the staged file's "
  "total credit is ${total} bytes, what the runs show of them for certain; on a host "
  "without a system entropy source the timing-jitter source gives the generator its "
  "${strength_bytes} bytes, and these credits add to them")
